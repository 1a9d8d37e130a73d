/*
 * Checks evaluation XML against the built-in schema and turns it into plain records.
 * Schema::validate() and read() work separately on raw bytes, and each passes them through SafeXml
 * before anything else, so neither depends on the other having been called. read() walks the
 * children of the root in document order and builds one QuestionRecord per question, sorted into
 * training and groups. Values stay mostly as text, with line numbers and flags beside them that
 * tell a missing item from an empty one.
 */
#include "EvaluationFile.h"

#include <QAbstractMessageHandler>
#include <QFile>
#include <QUrl>
#include <QXmlSchemaValidator>

namespace EvaluationFile {

namespace {

const QString SCHEMA_RESOURCE = QStringLiteral(":/korvo/evaluationperspective/xml/evaluation.xsd");

// The setting's element below configuration, at any depth.
QDomElement setting(const QDomElement& configuration, const char* name)
{
    // With several elements of that name the first in document order counts; with none the result
    // is a null element, which callers test for.
    return configuration.elementsByTagName(QLatin1String(name)).item(0).toElement();
}

int intSetting(const QDomElement& configuration, const char* name)
{
    const QDomElement element = setting(configuration, name);
    // A missing setting gives -1, while text that is not a number gives 0, as toInt() does on
    // failure.
    return element.isNull() ? -1 : element.text().toInt();
}

void readConfiguration(const QDomElement& element, Configuration* configuration)
{
    configuration->breakEvery = intSetting(element, "breakevery");
    configuration->breakTime = intSetting(element, "breaktime");
    configuration->answerDuration = intSetting(element, "answerduration");
    const QDomElement showTime = setting(element, "showRemainingQuestionTime");
    // Being present is enough to switch this on: an empty element or "0" counts as true, and only
    // "false" in any case, or no element at all, gives false.
    configuration->showRemainingQuestionTime =
        !showTime.isNull() && showTime.text().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    const QDomElement breakEvery = setting(element, "breakevery");
    configuration->breakEveryLine = breakEvery.isNull() ? 0 : breakEvery.lineNumber();
    // Keeps what the number loses, since intSetting() makes 0 of both "0" and "abc".
    configuration->breakEveryText = breakEvery.text();
}

} // namespace

Schema::Schema(QAbstractMessageHandler* handler)
{
    // A missing resource loads as an empty schema, so that the engine says what is wrong.
    QFile file(SCHEMA_RESOURCE);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Handler and network manager are set before load(), so that they already apply while the
    // schema is read. The manager is a member because the schema keeps only a pointer to it.
    _schema.setMessageHandler(handler);
    _schema.setNetworkAccessManager(&_network);
    _loaded = _schema.load(text, QUrl::fromLocalFile(file.fileName())) && _schema.isValid();
}

// A refused document fills refusal and is not reported to the handler; problems the validator
// finds go to the handler and leave refusal alone. The refusal check comes first, so it also
// applies when the schema did not load.
Schema::Verdict Schema::validate(const QByteArray& data, const QUrl& documentUri, QAbstractMessageHandler* handler,
                                 SafeXml::Refusal* refusal) const
{
    // Checked before the validator parses it, and validated from the bytes that were checked.
    if (!SafeXml::check(data, refusal))
        return Refused;
    if (!_loaded)
        return Unusable;
    QXmlSchemaValidator validator(_schema);
    validator.setMessageHandler(handler);
    // The setter takes a non-const pointer while this method is const, hence the cast.
    validator.setNetworkAccessManager(const_cast<SafeXml::RefusingNetworkAccessManager*>(&_network));
    return validator.validate(data, documentUri) ? Valid : Invalid;
}

// A missing attribute reads as an empty string, so the flags are needed to tell the cases apart:
// graph="" sets hasGraph with an empty graph, no attribute leaves it unset. If a view or answers
// element is repeated, its attributes replace the earlier ones, while interactors and answers add
// up.
QuestionRecord readQuestion(const QDomElement& element, bool training, int answerDuration)
{
    QuestionRecord q;
    q.element = element;
    q.training = training;
    q.line = element.lineNumber();
    q.answerDuration = answerDuration;
    q.id = element.attribute(QStringLiteral("id"));
    q.ansType = element.attribute(QStringLiteral("anstype"));
    q.duration = element.attribute(QStringLiteral("duration"));

    // Tag names are compared exactly; other children are ignored.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("view")) {
            q.hasView = true;
            q.viewLine = child.lineNumber();
            q.hasKvoxid = child.hasAttribute(QStringLiteral("kvoxid"));
            q.kvoxid = child.attribute(QStringLiteral("kvoxid"));
            q.interactorVisible = child.attribute(QStringLiteral("interactorVisible"));
            q.parameters = child.attribute(QStringLiteral("parameters"));
            q.hasGraph = child.hasAttribute(QStringLiteral("graph"));
            q.graph = child.attribute(QStringLiteral("graph"));
            for (QDomElement interactor = child.firstChildElement(); !interactor.isNull();
                 interactor = interactor.nextSiblingElement()) {
                if (interactor.tagName() == QLatin1String("interactor")) {
                    // Both lists grow together, so the same index gives an interactor and its
                    // line.
                    q.interactors.append(interactor.text());
                    q.interactorLines.append(interactor.lineNumber());
                }
            }
        } else if (tag == QLatin1String("text")) {
            q.text = child.text();
        } else if (tag == QLatin1String("answers")) {
            q.hasAnswers = true;
            q.answersLine = child.lineNumber();
            q.valid = child.attribute(QStringLiteral("valid"));
            q.hasScript = child.hasAttribute(QStringLiteral("script"));
            q.script = child.attribute(QStringLiteral("script"));
            for (QDomElement item = child.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
                if (item.tagName() == QLatin1String("validanswerexplanation"))
                    q.explanation = item.text();
                else if (item.tagName() == QLatin1String("answer"))
                    q.answers.append(item.text());
            }
        }
    }
    return q;
}

bool read(const QByteArray& data, Contents* contents, SafeXml::Refusal* refusal)
{
    // Filled aside and assigned at the end, so contents is unchanged when the document is refused.
    // The document is kept with the records because their elements are nodes of it.
    Contents read;
    if (!SafeXml::readDocument(data, &read.document, refusal))
        return false;
    const QDomElement root = read.document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("configuration")) {
            // The answer duration is copied into each question as it is read, so the configuration
            // has to come before the questions in the file to have an effect on them.
            readConfiguration(child, &read.configuration);
        } else if (child.tagName() == QLatin1String("TrainingQuestions")) {
            for (QDomElement q = child.firstChildElement(); !q.isNull(); q = q.nextSiblingElement())
                read.training.append(readQuestion(q, true, read.configuration.answerDuration));
        } else {
            // Whatever is neither configuration nor training counts as a group, whatever its tag.
            // One without children gives an empty group, which keeps its place in the numbering.
            read.groups.append(QList<QuestionRecord>());
            for (QDomElement q = child.firstChildElement(); !q.isNull(); q = q.nextSiblingElement())
                read.groups.last().append(readQuestion(q, false, read.configuration.answerDuration));
        }
    }
    *contents = read;
    return true;
}

} // namespace EvaluationFile
