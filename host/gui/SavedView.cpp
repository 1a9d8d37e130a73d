/*
 * Turns the XML text of a saved view into a SavedView and back, then resolves its fields into a
 * live view, graph and state. Reading goes through SafeXml into a DOM document, while writing
 * assembles the text by hand and passes each field through escapeInto(). openSavedView() takes the
 * fields as they were read and collects faults instead of stopping at the first.
 * OpenedView::canShow() then judges by those faults alone.
 */
#include "SavedView.h"

#include "Graph.h"
#include "PluginLister.h"
#include "SafeXml.h"
#include "View.h"

#include <QDomDocument>
#include <QDomElement>
#include <QIODevice>

namespace kvo {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// XML 1.0 carries tab, line feed, carriage return and everything from U+0020 on, except the
// surrogates on their own and U+FFFE, U+FFFF.
bool escapeInto(QString& out, const QString& text, bool attribute, QString* error, const char* field)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // A proper pair is copied whole and its second half skipped. This has to come before the
        // test below, which refuses surrogates: D83D followed by DE00 passes, D83D alone does not.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            // The code is padded to four hexadecimal digits, so character 1 is reported as U+0001.
            // What was appended to out before the refusal stays there.
            if (error)
                *error = QStringLiteral("The view's %1 holds the character U+%2, which XML cannot carry.")
                             .arg(QLatin1String(field))
                             .arg(u, 4, 16, QLatin1Char('0'));
            return false;
        }
        switch (u) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        // XML forbids the sequence ]]> in element text; escaping each closing bracket rules it
        // out.
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            if (attribute)
                out += QLatin1String("&quot;");
            else
                out += c;
            break;
        // A parser normalises white space in attributes and line ends everywhere; references
        // survive both.
        case '\t':
        case '\n':
            // The reference is decimal: a tab becomes number 9, a line feed number 10. In element
            // text both stay as they are, which keeps a state of several lines readable.
            if (attribute)
                out += QStringLiteral("&#%1;").arg(u);
            else
                out += c;
            break;
        // Escaped in element text too, where a parser would otherwise turn it into a line feed.
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
    return true;
}

} // namespace

unsigned int SavedView::subGraphId() const
{
    return id.toUInt();
}

bool readSavedView(const QByteArray& data, SavedView* view, QString* error, int* errorLine)
{
    *view = SavedView();
    QDomDocument document;
    SafeXml::Refusal refusal;
    if (!SafeXml::readDocument(data, &document, &refusal)) {
        if (error)
            *error = refusal.reason;
        if (errorLine)
            *errorLine = int(refusal.line);
        return false;
    }
    const QDomElement description = document.documentElement();
    view->line = description.lineNumber();
    view->name = description.attribute(QStringLiteral("name"));
    view->root = description.attribute(QStringLiteral("root"));
    view->id = description.attribute(QStringLiteral("id"));
    // Only direct children count and the first data element wins; other nodes before it are passed
    // over. Without one the state stays empty, which is no error.
    for (QDomNode child = description.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement() && child.toElement().tagName() == QLatin1String("data")) {
            view->state = child.toElement().text();
            break;
        }
    }
    return true;
}

bool readSavedView(QIODevice* device, SavedView* view, QString* error, int* errorLine)
{
    if (!device || !device->isReadable()) {
        *view = SavedView();
        if (error)
            *error = QStringLiteral("The file cannot be read: %1").arg(device ? device->errorString() : QStringLiteral("no device"));
        if (errorLine)
            *errorLine = 0;
        return false;
    }
    return readSavedView(device->readAll(), view, error, errorLine);
}

bool savedViewText(const SavedView& view, QByteArray* text, QString* error)
{
    // Built in a local string and handed over only at the end: when a field is refused, the
    // caller's text is left untouched.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<view name=\"");
    if (!escapeInto(xml, view.name, true, error, "name"))
        return false;
    xml += QLatin1String("\" root=\"");
    if (!escapeInto(xml, view.root, true, error, "root"))
        return false;
    xml += QLatin1String("\" id=\"");
    if (!escapeInto(xml, view.id, true, error, "id"))
        return false;
    xml += QLatin1String("\">\n  <data>");
    if (!escapeInto(xml, view.state, false, error, "state"))
        return false;
    xml += QLatin1String("</data>\n</view>\n");
    *text = xml.toUtf8();
    return true;
}

bool writeSavedView(QIODevice* device, const SavedView& view, QString* error)
{
    QByteArray text;
    // The text is complete before the device is touched, so a refused field writes nothing.
    if (!savedViewText(view, &text, error))
        return false;
    // A partial write counts as a failure too; the bytes already written are not taken back.
    if (!device || !device->isWritable() || device->write(text) != text.size()) {
        if (error)
            *error = QStringLiteral("The file cannot be written: %1")
                         .arg(device ? device->errorString() : QStringLiteral("no device"));
        return false;
    }
    return true;
}

bool OpenedView::canShow() const
{
    for (const SavedViewFault& fault : faults) {
        if (fault.fatal)
            return false;
    }
    return true;
}

SavedViewFault unreadableSavedView(const QString& subject, const QString& error)
{
    return {SavedViewFault::Unreadable, true, QStringLiteral("%1 cannot be read: %2").arg(subject, error)};
}

OpenedView openSavedView(const SavedView& saved, const QString& subject, const RootLookup& rootOf)
{
    // The checks go on after a fatal fault, so that one call reports all that is wrong. The view
    // object may therefore exist although canShow() is false, and the caller still has to delete
    // it.
    OpenedView opened;
    const auto add = [&](SavedViewFault::Kind kind, bool fatal, const QString& reason) {
        opened.faults.append({kind, fatal, reason});
    };

    if (saved.name.isEmpty()) {
        add(SavedViewFault::NoName, true,
            QStringLiteral("%1 names no view plug-in (no name attribute)").arg(subject));
    } else {
        opened.view = PluginLister::instance()->getPluginObject<View>(saved.name.toUtf8().toStdString());
        if (!opened.view)
            add(SavedViewFault::UnknownPlugin, true,
                QStringLiteral("%1: no view plug-in is called %2").arg(subject, quoted(saved.name)));
    }

    Graph* root = nullptr;
    if (saved.root.isEmpty()) {
        add(SavedViewFault::NoRoot, true, QStringLiteral("%1 names no graph (no root attribute)").arg(subject));
    } else {
        QString why;
        root = rootOf(saved.root, &why);
        // The general sentence is used only when the lookup gave no reason of its own.
        if (!root && why.isEmpty())
            add(SavedViewFault::UnknownRoot, true,
                QStringLiteral("%1 shows the graph %2, but /graphs/ holds no such graph").arg(subject, quoted(saved.root)));
        else if (!root)
            add(SavedViewFault::UnknownRoot, true, QStringLiteral("%1 shows the graph %2: %3").arg(subject, quoted(saved.root), why));
    }

    // An empty id skips the conversion and leaves numeric true, so it means the whole graph
    // without a fault. An id of "12a" converts to 0 with numeric false: a fault is added, and the
    // 0 selects the whole graph below.
    bool numeric = true;
    const unsigned int id = saved.id.isEmpty() ? 0 : saved.id.toUInt(&numeric);
    if (!numeric)
        add(SavedViewFault::IdNotNumber, false,
            QStringLiteral("%1: the sub-graph id %2 is not a number; the whole graph is shown instead")
                .arg(subject, quoted(saved.id)));
    if (root) {
        // The root is set first as the fallback; a sub-graph replaces it only when the root has
        // one with this id.
        opened.graph = root;
        if (id != 0) {
            if (Graph* sub = root->getSubGraph(id))
                opened.graph = sub;
            else
                add(SavedViewFault::NoSubGraph, false,
                    QStringLiteral("%1: graph %2 has no sub-graph %3; the whole graph is shown instead")
                        .arg(subject, quoted(saved.root))
                        .arg(id));
        }
    }

    std::string stateError;
    // A state of nothing but white space is not parsed and gives no fault.
    if (!saved.state.trimmed().isEmpty()
        && !DataSet::fromString(saved.state.toUtf8().toStdString(), opened.state, &stateError))
        add(SavedViewFault::StateUnreadable, false,
            QStringLiteral("%1: the saved state is not a data set (%2); the view keeps its defaults")
                .arg(subject, QString::fromStdString(stateError)));
    return opened;
}

} // namespace kvo
