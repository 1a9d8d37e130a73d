#include "SafeXml.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QHash>
#include <QIODevice>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextCodec>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <mutex>

namespace SafeXml {

namespace {

// The stream reader expands every entity reference of one token before it hands the token out
// (a single text node of a few kilobytes of source can become hundreds of megabytes), so entity
// sizes are worked out from the declarations before the reader sees the document. The scan below
// reads just enough of the internal DTD subset for that; it over-estimates rather than misses.

struct Declaration {
    QString value;  // replacement text, character references resolved
    bool external = false;
    qint64 offset = 0; // in the decoded document, for the refusal's line
};

struct Declarations {
    QHash<QString, Declaration> general;
    QHash<QString, Declaration> parameter;
    bool isEmpty() const { return general.isEmpty() && parameter.isEmpty(); }
};

bool isNameStop(QChar c)
{
    return c.isSpace() || c == QLatin1Char('&') || c == QLatin1Char('%') || c == QLatin1Char('<')
        || c == QLatin1Char('>') || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(';');
}

// The name of a reference "&name;" or "%name;" whose marker is at pos, or a null string.
QString referenceAt(const QString& text, int pos)
{
    const int maxName = 512;
    int end = pos + 1;
    while (end < text.size() && end - pos <= maxName && !isNameStop(text.at(end)))
        ++end;
    if (end == pos + 1 || end >= text.size() || text.at(end) != QLatin1Char(';'))
        return QString();
    return text.mid(pos + 1, end - pos - 1);
}

QString resolveCharacterReferences(const QString& literal)
{
    QString out;
    out.reserve(literal.size());
    for (int i = 0; i < literal.size(); ++i) {
        if (literal.at(i) == QLatin1Char('&') && i + 2 < literal.size() && literal.at(i + 1) == QLatin1Char('#')) {
            const int semicolon = literal.indexOf(QLatin1Char(';'), i + 2);
            if (semicolon > 0 && semicolon - i <= 12) {
                const QStringRef digits = literal.midRef(i + 2, semicolon - i - 2);
                bool ok = false;
                const uint code = digits.startsWith(QLatin1Char('x')) ? digits.mid(1).toUInt(&ok, 16)
                                                                       : digits.toUInt(&ok, 10);
                if (ok && code <= 0x10FFFF) {
                    const char32_t c = code;
                    out += QString::fromUcs4(&c, 1);
                    i = semicolon;
                    continue;
                }
            }
        }
        out += literal.at(i);
    }
    return out;
}

class SubsetScanner {
public:
    SubsetScanner(const QString& text, Declarations* declarations)
        : _text(text), _decls(declarations) {}

    // Scans text[from, to): markup declarations, comments, processing instructions and parameter
    // entity references. Returns where the subset ended.
    int scan(int from, int to, qint64 baseOffset, int depth)
    {
        int i = from;
        while (i < to) {
            if (_text.at(i) == QLatin1Char(']'))
                return i;
            if (startsWith(i, "<!--")) {
                i = skipPast(i + 4, to, "-->");
            } else if (startsWith(i, "<?")) {
                i = skipPast(i + 2, to, "?>");
            } else if (startsWith(i, "<!ENTITY")) {
                i = entity(i, to, baseOffset, depth);
            } else if (startsWith(i, "<!")) {
                i = skipDeclaration(i + 2, to);
            } else {
                ++i;
            }
        }
        return to;
    }

private:
    bool startsWith(int i, const char* s) const
    {
        return _text.midRef(i).startsWith(QLatin1String(s));
    }
    int skipPast(int i, int to, const char* s) const
    {
        const int at = _text.indexOf(QLatin1String(s), i);
        return (at < 0 || at >= to) ? to : at + int(qstrlen(s));
    }
    int skipSpace(int i, int to) const
    {
        while (i < to && _text.at(i).isSpace())
            ++i;
        return i;
    }
    int skipDeclaration(int i, int to) const
    {
        while (i < to && _text.at(i) != QLatin1Char('>')) {
            const QChar c = _text.at(i);
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const int close = _text.indexOf(c, i + 1);
                i = (close < 0 || close >= to) ? to : close + 1;
            } else {
                ++i;
            }
        }
        return qMin(i + 1, to);
    }
    int entity(int start, int to, qint64 baseOffset, int depth)
    {
        int i = skipSpace(start + 8, to);
        bool isParameter = false;
        if (i < to && _text.at(i) == QLatin1Char('%')) {
            isParameter = true;
            i = skipSpace(i + 1, to);
        }
        const int nameStart = i;
        while (i < to && !isNameStop(_text.at(i)))
            ++i;
        const QString name = _text.mid(nameStart, i - nameStart);
        i = skipSpace(i, to);
        Declaration decl;
        decl.offset = baseOffset + start;
        if (i < to && (_text.at(i) == QLatin1Char('"') || _text.at(i) == QLatin1Char('\''))) {
            const int close = _text.indexOf(_text.at(i), i + 1);
            const int valueEnd = (close < 0 || close >= to) ? to : close;
            decl.value = resolveCharacterReferences(_text.mid(i + 1, valueEnd - i - 1));
        } else {
            decl.external = true;
        }
        QHash<QString, Declaration>& table = isParameter ? _decls->parameter : _decls->general;
        // The first declaration of a name is binding.
        if (!name.isEmpty() && !table.contains(name)) {
            table.insert(name, decl);
            // A parameter entity may itself declare entities when it is referenced.
            if (isParameter && !decl.external && depth < 8) {
                SubsetScanner inner(decl.value, _decls);
                inner.scan(0, decl.value.size(), decl.offset, depth + 1);
            }
        }
        return skipDeclaration(i, to);
    }

    const QString& _text;
    Declarations* _decls;
};

// Start and end of the internal subset in text, or false when there is none.
bool findInternalSubset(const QString& text, int* begin, int* end)
{
    int i = (!text.isEmpty() && text.at(0) == QChar(0xFEFF)) ? 1 : 0;
    // Skip the XML declaration, comments and processing instructions before the DOCTYPE.
    for (;;) {
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        if (text.midRef(i).startsWith(QLatin1String("<?"))) {
            const int close = text.indexOf(QLatin1String("?>"), i);
            if (close < 0)
                return false;
            i = close + 2;
        } else if (text.midRef(i).startsWith(QLatin1String("<!--"))) {
            const int close = text.indexOf(QLatin1String("-->"), i);
            if (close < 0)
                return false;
            i = close + 3;
        } else {
            break;
        }
    }
    if (!text.midRef(i).startsWith(QLatin1String("<!DOCTYPE")))
        return false;
    // The subset opens at the first '[' outside quotes before the DOCTYPE's '>'.
    for (i += 9; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('>'))
            return false;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int close = text.indexOf(c, i + 1);
            if (close < 0)
                return false;
            i = close;
        } else if (c == QLatin1Char('[')) {
            *begin = i + 1;
            *end = text.size();
            return true;
        }
    }
    return false;
}

int lineAt(const QString& text, qint64 offset)
{
    return int(text.leftRef(int(qMin<qint64>(offset, text.size()))).count(QLatin1Char('\n'))) + 1;
}

bool refuse(Refusal* refusal, const QString& reason, qint64 line = 0, qint64 column = 0)
{
    if (refusal) {
        refusal->reason = reason;
        refusal->line = line;
        refusal->column = column;
    }
    return false;
}

bool notWellFormed(const QXmlStreamReader& reader, Refusal* refusal)
{
    return refuse(refusal,
                  QCoreApplication::translate("SafeXml", "The document is not well-formed XML (line %1, column %2): %3")
                      .arg(reader.lineNumber())
                      .arg(reader.columnNumber())
                      .arg(reader.errorString()),
                  reader.lineNumber(), reader.columnNumber());
}

qint64 saturatingAdd(qint64 a, qint64 b, qint64 cap)
{
    return (a >= cap - b) ? cap : a + b;
}

class SizeTable {
public:
    SizeTable(const Declarations& decls, qint64 cap) : _decls(decls), _cap(cap) {}

    // Fully expanded size of every declared entity; false on a reference cycle.
    bool compute(QString* cycleName)
    {
        for (auto it = _decls.general.cbegin(); it != _decls.general.cend(); ++it) {
            if (!visit(it.key(), false, cycleName))
                return false;
        }
        for (auto it = _decls.parameter.cbegin(); it != _decls.parameter.cend(); ++it) {
            if (!visit(it.key(), true, cycleName))
                return false;
        }
        return true;
    }

    qint64 size(const QString& name, bool parameter) const
    {
        return (parameter ? _parameterSizes : _generalSizes).value(name, -1);
    }

    // Characters that the declared references in text add when expanded.
    qint64 referencesIn(const QString& text) const
    {
        qint64 total = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != QLatin1Char('&') && c != QLatin1Char('%'))
                continue;
            const QString name = referenceAt(text, i);
            if (name.isNull())
                continue;
            const qint64 s = size(name, c == QLatin1Char('%'));
            if (s > 0)
                total = saturatingAdd(total, s, _cap);
            i += name.size() + 1;
        }
        return total;
    }

private:
    enum State { Unseen, Open, Done };
    struct Frame {
        QString name;
        bool parameter;
        int pos;
        qint64 size;
    };

    // Depth-first, with an explicit stack: a chain of thousands of entities must not overflow.
    bool visit(const QString& root, bool rootParameter, QString* cycleName)
    {
        if (state(root, rootParameter) == Done)
            return true;
        QVector<Frame> stack;
        stack.append({root, rootParameter, 0, 0});
        setState(root, rootParameter, Open);
        while (!stack.isEmpty()) {
            Frame& top = stack.last();
            const QHash<QString, Declaration>& table = top.parameter ? _decls.parameter : _decls.general;
            const Declaration& decl = *table.constFind(top.name);
            const QString& value = decl.value;
            bool descended = false;
            while (!decl.external && top.pos < value.size()) {
                const QChar c = value.at(top.pos);
                if (c == QLatin1Char('&') || c == QLatin1Char('%')) {
                    const QString ref = referenceAt(value, top.pos);
                    const bool refParameter = c == QLatin1Char('%');
                    const bool declared = !ref.isNull()
                        && (refParameter ? _decls.parameter : _decls.general).contains(ref);
                    if (declared) {
                        const State s = state(ref, refParameter);
                        if (s == Open) {
                            *cycleName = ref;
                            return false;
                        }
                        if (s == Unseen) {
                            setState(ref, refParameter, Open);
                            stack.append({ref, refParameter, 0, 0});
                            descended = true;
                            break;
                        }
                        top.size = saturatingAdd(top.size, size(ref, refParameter), _cap);
                        top.pos += ref.size() + 2;
                        continue;
                    }
                }
                top.size = saturatingAdd(top.size, 1, _cap);
                ++top.pos;
            }
            if (descended)
                continue;
            const Frame done = top;
            stack.removeLast();
            (done.parameter ? _parameterSizes : _generalSizes).insert(done.name, done.size);
            setState(done.name, done.parameter, Done);
            if (!stack.isEmpty()) {
                Frame& parent = stack.last();
                parent.size = saturatingAdd(parent.size, done.size, _cap);
                parent.pos += done.name.size() + 2;
            }
        }
        return true;
    }
    State state(const QString& name, bool parameter) const
    {
        return State((parameter ? _parameterStates : _generalStates).value(name, Unseen));
    }
    void setState(const QString& name, bool parameter, State s)
    {
        (parameter ? _parameterStates : _generalStates).insert(name, s);
    }

    const Declarations& _decls;
    const qint64 _cap;
    QHash<QString, qint64> _generalSizes;
    QHash<QString, qint64> _parameterSizes;
    QHash<QString, int> _generalStates;
    QHash<QString, int> _parameterStates;
};

// Decodes data the way the stream reader will: byte order mark or UTF-16 markup, else the
// declared encoding, else UTF-8.
bool decode(const QByteArray& data, QString* text, Refusal* refusal)
{
    QTextCodec* codec = QTextCodec::codecForUtfText(data, nullptr);
    if (!codec && data.startsWith(QByteArray("<\0", 2)))
        codec = QTextCodec::codecForName("UTF-16LE");
    if (!codec && data.startsWith(QByteArray("\0<", 2)))
        codec = QTextCodec::codecForName("UTF-16BE");
    if (!codec) {
        QXmlStreamReader first(data);
        first.readNext();
        if (first.hasError())
            return notWellFormed(first, refusal);
        const QString declared = first.documentEncoding().toString();
        if (!declared.isEmpty())
            codec = QTextCodec::codecForName(declared.toLatin1());
        if (!codec)
            codec = QTextCodec::codecForName("UTF-8");
    }
    *text = codec->toUnicode(data);
    return true;
}

bool checkEntities(const QByteArray& data, Refusal* refusal, const Limits& limits)
{
    if (!data.contains('&') && !data.contains('%') && !data.contains(char(0)))
        return true; // no reference can appear (a NUL byte hints at a wide encoding)
    QString text;
    if (!decode(data, &text, refusal))
        return false;
    int begin = 0;
    int end = 0;
    if (!findInternalSubset(text, &begin, &end))
        return true; // no declarations: only the predefined entities, which do not expand
    Declarations decls;
    SubsetScanner(text, &decls).scan(begin, end, 0, 0);
    if (decls.isEmpty())
        return true;
    // Entities kept in another file are never read: the stream reader drops a reference to one
    // without a word, and the declarations after a parameter entity would go unread too.
    const QStringRef subset = text.midRef(begin, end - begin);
    for (int pass = 0; pass < 2; ++pass) {
        const QHash<QString, Declaration>& table = pass ? decls.parameter : decls.general;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const QString reference = (pass ? QLatin1Char('%') : QLatin1Char('&')) + it.key() + QLatin1Char(';');
            if (it->external && (pass ? subset.contains(reference) : text.contains(reference))) {
                return refuse(refusal,
                              QCoreApplication::translate("SafeXml", "The document uses the entity \"%1\", which is not defined in the "
                                             "document itself; documents may not use other files.")
                                  .arg(it.key()),
                              lineAt(text, it->offset));
            }
        }
    }

    const qint64 cap = qMax<qint64>(limits.maxTotalExpansion, limits.maxEntitySize) + 1;
    SizeTable sizes(decls, cap);
    QString cycle;
    if (!sizes.compute(&cycle)) {
        const Declaration d = decls.general.value(cycle, decls.parameter.value(cycle));
        return refuse(refusal, QCoreApplication::translate("SafeXml", "The entity \"%1\" refers to itself.").arg(cycle), lineAt(text, d.offset));
    }
    // Report the first oversized entity in document order.
    struct Oversized {
        qint64 offset;
        QString name;
    };
    QVector<Oversized> oversized;
    for (int pass = 0; pass < 2; ++pass) {
        const QHash<QString, Declaration>& table = pass ? decls.parameter : decls.general;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (sizes.size(it.key(), pass == 1) > limits.maxEntitySize)
                oversized.append({it->offset, it.key()});
        }
    }
    if (!oversized.isEmpty()) {
        const Oversized first = *std::min_element(oversized.cbegin(), oversized.cend(),
                                                  [](const Oversized& a, const Oversized& b) { return a.offset < b.offset; });
        return refuse(refusal,
                      QCoreApplication::translate("SafeXml", "The entity \"%1\" expands to more than %2 characters.")
                          .arg(first.name)
                          .arg(limits.maxEntitySize),
                      lineAt(text, first.offset));
    }
    if (sizes.referencesIn(text) > limits.maxTotalExpansion) {
        return refuse(refusal, QCoreApplication::translate("SafeXml", "The document's entity references expand to more than %1 characters.")
                                   .arg(limits.maxTotalExpansion));
    }
    return true;
}

// Well-formedness, with a bound on what the document may grow to once parsed (default
// attribute values of the DTD are copied into every element that lacks them).
bool checkStream(const QByteArray& data, Refusal* refusal, const Limits& limits)
{
    QXmlStreamReader reader(data);
    reader.setEntityExpansionLimit(limits.maxEntitySize);
    const qint64 allowed = data.size() + limits.maxTotalExpansion;
    qint64 delivered = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::DTD:
            delivered += reader.text().size();
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > limits.maxDepth) {
                return refuse(refusal,
                              QCoreApplication::translate("SafeXml", "The document nests elements more than %1 deep (line %2).")
                                  .arg(limits.maxDepth)
                                  .arg(reader.lineNumber()),
                              reader.lineNumber(), reader.columnNumber());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                delivered += attribute.value().size();
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::EntityReference:
            // An entity that only an external DTD could define, which is never read.
            return refuse(refusal,
                          QCoreApplication::translate("SafeXml", "The document uses the entity \"%1\", which is not defined in the document "
                                         "itself; documents may not use other files.")
                              .arg(reader.name().toString()),
                          reader.lineNumber(), reader.columnNumber());
        default:
            break;
        }
        if (delivered > allowed) {
            return refuse(refusal, QCoreApplication::translate("SafeXml", "The document expands to more than %1 characters.").arg(allowed),
                          reader.lineNumber(), reader.columnNumber());
        }
    }
    if (reader.hasError())
        return notWellFormed(reader, refusal);
    return true;
}

// QDomDocument drops character data made only of white space (CDATA sections too), so that
// <answer> </answer> would read as "", and it may split or merge text and CDATA pieces. Read the
// same bytes again alongside the tree it built: each run of character data between two other
// tokens must read as the stream gives it, or it is replaced by one text node that does. Every
// other token has its node, in order.
bool restoreWhiteSpace(const QByteArray& data, QDomDocument* document, const Limits& limits)
{
    QXmlStreamReader reader(data);
    reader.setEntityExpansionLimit(limits.maxEntitySize);
    struct Level {
        QDomNode parent;
        QDomNode last; // the child read last, null before the first
    };
    QVector<Level> open;
    QString run; // character data read since the last other token
    auto following = [](const Level& level) {
        return level.last.isNull() ? level.parent.firstChild() : level.last.nextSibling();
    };
    auto next = [&open, &following]() {
        Level& level = open.last();
        level.last = following(level);
        return level.last;
    };
    auto flush = [&open, &run, &following, document]() {
        Level& level = open.last();
        QDomNode node = following(level);
        QString text;
        QVector<QDomNode> pieces;
        for (; !node.isNull() && node.isText(); node = node.nextSibling()) { // CDATA sections are text
            text += node.nodeValue();
            pieces.append(node);
        }
        if (text != run) {
            for (const QDomNode& piece : pieces)
                level.parent.removeChild(piece);
            pieces = {document->createTextNode(run)};
            // (insertBefore with a null node would put it first.)
            pieces.last() = node.isNull() ? level.parent.appendChild(pieces.last())
                                          : level.parent.insertBefore(pieces.last(), node);
        }
        if (!pieces.isEmpty())
            level.last = pieces.last();
        run.clear();
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (open.isEmpty() && token != QXmlStreamReader::StartElement)
            continue; // before or after the document element
        if (token == QXmlStreamReader::Characters) {
            run += reader.text();
            continue;
        }
        if (!open.isEmpty() && (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement
                                || token == QXmlStreamReader::Comment
                                || token == QXmlStreamReader::ProcessingInstruction))
            flush();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QDomNode element = open.isEmpty() ? QDomNode(document->documentElement()) : next();
            if (!element.isElement())
                return false;
            open.append({element, QDomNode()});
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Comment:
            if (!next().isComment())
                return false;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (!next().isProcessingInstruction())
                return false;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setError(ContentAccessDenied,
                 QCoreApplication::translate("SafeXml", "%1 was not loaded: documents may not fetch other resources.")
                     .arg(request.url().toDisplayString()));
        QNetworkReply::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
        // Callers connect after the reply is returned, so it fails on the next turn of the loop.
        QMetaObject::invokeMethod(this, [this] {
            emit errorOccurred(ContentAccessDenied);
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
            emit error(ContentAccessDenied);
QT_WARNING_POP
            emit finished();
        }, Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

bool check(const QByteArray& data, Refusal* refusal, const Limits& limits)
{
    return checkEntities(data, refusal, limits) && checkStream(data, refusal, limits);
}

bool readDocument(const QByteArray& data, QDomDocument* document, Refusal* refusal, const Limits& limits)
{
    *document = QDomDocument();
    if (!check(data, refusal, limits))
        return false;
    QXmlStreamReader reader(data);
    reader.setEntityExpansionLimit(limits.maxEntitySize);
    QString message;
    int line = 0;
    int column = 0;
    if (!document->setContent(&reader, false, &message, &line, &column)) {
        *document = QDomDocument();
        return refuse(refusal, QCoreApplication::translate("SafeXml", "The document is not well-formed XML (line %1, column %2): %3")
                                   .arg(line).arg(column).arg(message), line, column);
    }
    if (!restoreWhiteSpace(data, document, limits)) {
        *document = QDomDocument();
        return refuse(refusal, QCoreApplication::translate("SafeXml", "The document cannot be read: its tree does not match its text."));
    }
    return true;
}

bool readDocument(QIODevice* device, QDomDocument* document, Refusal* refusal, const Limits& limits)
{
    if (!device || !device->isReadable()) {
        *document = QDomDocument();
        return refuse(refusal, QCoreApplication::translate("SafeXml", "The document cannot be read: %1")
                                   .arg(device ? device->errorString() : QStringLiteral("no device")));
    }
    return readDocument(device->readAll(), document, refusal, limits);
}

namespace {

// Every network access manager of a process shares one network configuration manager, and the
// first manager made loads it with the bearer plug-ins (network state polled, D-Bus and what it
// links). A manager that fetches nothing needs none of them, nor does the one QXmlSchema makes
// for itself before it is given ours: the first manager is made while no plug-in folder is known.
QObject* withoutBearerPlugins(QObject* parent)
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList paths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths(QStringList());
        { QNetworkAccessManager first; }
        QCoreApplication::setLibraryPaths(paths);
    });
    return parent;
}

} // namespace

RefusingNetworkAccessManager::RefusingNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(withoutBearerPlugins(parent))
{
}

QNetworkReply* RefusingNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoingData)
{
    Q_UNUSED(outgoingData);
    ++_refused;
    return new RefusedReply(op, request, this);
}

} // namespace SafeXml
