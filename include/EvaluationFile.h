#pragma once

#include "SafeXml.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QXmlSchema>

class QAbstractMessageHandler;
class QUrl;

// The one reader of the evaluation file, for the plug-in and for kvox check alike: the guarded
// XML reading, the embedded schema, and the reading rules that turn elements into settings and
// questions. No widget here: each caller decides what a refusal or a schema message means.
namespace EvaluationFile {

// One question element as written, with the rules that read its values. Attributes that are
// absent read as empty texts; lines are those of the elements in the file.
struct QuestionRecord {
    QDomElement element;
    bool training = false;
    int line = 0;
    // The answerduration in force where the question stands (-1 before any configuration).
    int answerDuration = -1;

    QString id;
    QString ansType;
    QString duration;

    bool hasView = false;
    int viewLine = 0;
    bool hasKvoxid = false;
    QString kvoxid;
    QString interactorVisible;
    QString parameters;
    bool hasGraph = false;
    QString graph;
    QStringList interactors; // in document order, from every view element
    QList<int> interactorLines;

    QString text;

    bool hasAnswers = false;
    int answersLine = 0;
    QString valid;
    bool hasScript = false;
    QString script;
    QString explanation;
    QStringList answers;

    // Integers are 32-bit signed decimals; anything else reads as 0.
    unsigned int idValue() const { return unsigned(id.toInt()); }
    unsigned int viewNumber() const { return unsigned(kvoxid.toInt()); }
    bool isStandard() const { return ansType == QLatin1String("Standard"); }
    // Only the exact text "true" shows the bar.
    bool interactorBarShown() const { return interactorVisible == QLatin1String("true"); }
    // Items of parameters split at ";", empty items dropped.
    QStringList viewParameters() const { return parameters.split(QLatin1Char(';'), Qt::SkipEmptyParts); }
    // duration when given and not empty, else the evaluation's default.
    int timeToAnswer(int defaultDuration) const { return duration.isEmpty() ? defaultDuration : duration.toInt(); }
    // A standard question can be answered right only when valid is one of its answers exactly.
    bool validAnswerListed() const { return answers.contains(valid); }
};

struct Configuration {
    int answerDuration = -1;
    int breakEvery = -1;
    int breakTime = -1;
    bool showRemainingQuestionTime = false;
    // Where breakevery stands, for messages; 0 when absent.
    int breakEveryLine = 0;
    QString breakEveryText;
};

struct Contents {
    QDomDocument document; // the records' elements live here
    Configuration configuration;
    QList<QuestionRecord> training;
    QList<QList<QuestionRecord>> groups;
};

// The embedded schema, loaded once per object; both the schema and the validator are kept from
// fetching anything.
class Schema {
public:
    // Messages of the schema's loading go to handler.
    explicit Schema(QAbstractMessageHandler* handler);
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    bool isLoaded() const { return _loaded; }

    enum Verdict { Valid, Invalid, Refused, Unusable };
    // data is first checked by the guarded XML reader (Refused, with refusal filled), then
    // validated with documentUri as its location; the validator's messages go to handler.
    // Unusable when the schema did not load.
    Verdict validate(const QByteArray& data, const QUrl& documentUri, QAbstractMessageHandler* handler,
                     SafeXml::Refusal* refusal) const;

private:
    SafeXml::RefusingNetworkAccessManager _network;
    QXmlSchema _schema;
    bool _loaded = false;
};

// Reads data, valid or not, with the reader's rules: the root's configuration children set the
// settings (each from the first element of its name below them), every element child of
// TrainingQuestions is a training question, and every other root child is a group whose element
// children are its questions. False, with the reason, when the guarded reader refuses data.
bool read(const QByteArray& data, Contents* contents, SafeXml::Refusal* refusal = nullptr);

// One question element.
QuestionRecord readQuestion(const QDomElement& element, bool training, int answerDuration = -1);

} // namespace EvaluationFile
