/*
 * Checks a study before it is run and lists what would stop or spoil the run. run() reads the
 * evaluation file, the graphs and the saved views into Private, then compares the questions with
 * them, tries out the check scripts and verifies the design. The steps share the maps and vectors
 * in Private, so a later step relies on what earlier ones have filled in, and each one appends its
 * findings to a single list. issues() sorts that list by severity and names the questions
 * concerned, and print() writes it out with a closing count.
 */
#include "StudyChecker.h"

#include "Design.h"
#include "Study.h"

#include "DataSet.h"
#include "EvaluationConstants.h"
#include "EvaluationFile.h"
#include "Graph.h"
#include "Interactor.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "Progress.h"
#include "PythonInterpreter.h"
#include "SafeXml.h"
#include "SavedView.h"
#include "StudyDesign.h"
#include "View.h"

#include <QAbstractMessageHandler>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QSourceLocation>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <set>

namespace {

// Turns the HTML of a schema message into plain text. Tags are removed before the entities are
// decoded, or "&lt;a&gt;" would become "<a>" and be dropped as a tag. "&amp;" comes last, so that
// "&amp;lt;" ends as "&lt;" and is not decoded twice.
QString plainText(QString html)
{
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    html.replace(QLatin1String("&lt;"), QLatin1String("<"));
    html.replace(QLatin1String("&gt;"), QLatin1String(">"));
    html.replace(QLatin1String("&quot;"), QLatin1String("\""));
    html.replace(QLatin1String("&apos;"), QLatin1String("'"));
    html.replace(QLatin1String("&amp;"), QLatin1String("&"));
    html = html.simplified();
    // Leaves a single full stop at the end: "missing..." becomes "missing.".
    while (html.endsWith(QLatin1String("..")))
        html.chop(1);
    return html;
}

// Collects messages in the order they arrive, so that readEvaluation() can turn them into issues
// with a line number.
class SchemaMessages : public QAbstractMessageHandler {
public:
    struct Message {
        int line;
        QString text;
    };
    QList<Message> messages;

protected:
    // The message type is dropped, so whoever reads the list treats its entries alike.
    void handleMessage(QtMsgType, const QString& description, const QUrl&, const QSourceLocation& location) override
    {
        messages.append({int(location.line()), plainText(description)});
    }
};

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A saved state's value as the view.xml holds it.
QString valueText(const kvo::DataSet& state, const std::string& key)
{
    kvo::DataSet::Type type;
    state.type(key, type);
    bool b = false;
    int i = 0;
    double d = 0;
    std::string text;
    switch (type) {
    case kvo::DataSet::Type::Boolean: state.get(key, b); return b ? QStringLiteral("true") : QStringLiteral("false");
    case kvo::DataSet::Type::Integer: state.get(key, i); return QString::number(i);
    // 17 significant digits tell any two doubles apart, at the price of 0.1 being shown as
    // 0.10000000000000001.
    case kvo::DataSet::Type::Double: state.get(key, d); return QString::number(d, 'g', 17);
    case kvo::DataSet::Type::DataSet: return QStringLiteral("a nested data set");
    case kvo::DataSet::Type::Color: {
        kvo::Color color;
        state.get(key, color);
        return QString::fromStdString(color.toString());
    }
    // Text is quoted and numbers are not, so a message shows whether the state holds the text "5"
    // or the integer 5.
    default: state.get(key, text); return quoted(QString::fromStdString(text));
    }
}

// Gives "question 4" for one id and "questions 1, 2 and 5" for three. The list must not be empty,
// because takeLast() needs an element; issues() tests for that before calling.
QString listOf(const QList<unsigned int>& ids)
{
    QStringList texts;
    for (unsigned int id : ids)
        texts << QString::number(id);
    if (texts.size() == 1)
        return QStringLiteral("question ") + texts.first();
    const QString last = texts.takeLast();
    return QStringLiteral("questions ") + texts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The dots count towards maxLength: with the default, a line of 200 characters is cut to 157 plus
// "...", 160 in all. Empty text gives an empty line.
QString firstLine(const QString& text, int maxLength = 160)
{
    QString line = text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.size() > maxLength)
        line = line.left(maxLength - 3) + QStringLiteral("...");
    return line;
}

// Reads a question's script like the plug-in: the text is compiled and main looked up first,
// so that "does not compile" and "has no main" are told apart from a failing run.
const char* const kScriptProbe = R"PY(
import ast, base64
source = base64.b64decode(b'%1').decode('utf-8', 'replace')
try:
    tree = ast.parse(source, filename=%2)
except SyntaxError as error:
    print('syntax', error.lineno or 0, error.msg)
else:
    def defines(statements):
        for statement in statements:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                if statement.name == 'main':
                    return True
            elif isinstance(statement, ast.Assign):
                if any(isinstance(t, ast.Name) and t.id == 'main' for t in statement.targets):
                    return True
            elif isinstance(statement, (ast.Import, ast.ImportFrom)):
                if any((alias.asname or alias.name) == 'main' for alias in statement.names):
                    return True
            else:
                for field in ('body', 'orelse', 'finalbody', 'handlers'):
                    inner = getattr(statement, field, None)
                    if isinstance(inner, list) and defines(inner):
                        return True
                    for handler in (inner if field == 'handlers' and inner else []):
                        if defines(handler.body):
                            return True
        return False
    print('ok' if defines(tree.body) else 'nomain')
)PY";

// Writes text as a single-quoted Python literal, used for the file name in the probe. Backslashes
// are doubled first; done later, that step would also double the ones put before quotes and line
// breaks. The text a'b becomes 'a\'b'.
QString pythonStringLiteral(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    escaped.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

// One saved view as checkViews() found it. Its index in Private::views is the number that a
// question's kvoxid refers to. Copies share the plugin pointer, which ~Private() alone deletes, so
// the struct has no destructor of its own.
struct ViewInfo {
    QString folder;
    QString path; // project path of view.xml
    // Stays 0 when view.xml could not be read.
    int line = 0;
    QString name;
    QString root;
    unsigned int subgraphId = 0;
    QString state;
    kvo::View* plugin = nullptr; // owned
    kvo::Graph* graph = nullptr; // the default graph, null when its root is missing
    // The settings the plug-in knows, against which question parameters are compared; empty
    // without a plug-in.
    std::set<std::string> keys;
};

// What the later checks need of one question, taken from its record by readQuestion(). The line
// fields serve to place the messages, and a few of them also tell whether an element was there.
struct QuestionInfo {
    unsigned int id = 0;
    int line = 0;
    bool training = false;
    QString ansType;
    bool hasView = false;
    int viewLine = 0;
    // True only when the attribute is present and is a number that fits an int.
    bool hasKvoxid = false;
    long long kvoxid = 0;
    // A graph named by the question takes precedence over the graph of its view, see graphOf().
    bool hasGraph = false;
    QString graph;
    QStringList parameters;
    QStringList interactors;
    // Runs parallel to interactors: the same index gives the line of that interactor.
    QList<int> interactorLines;
    // 0 is taken as a question without answers; the checks on answers and scripts then pass it
    // over.
    int answersLine = 0;
    QString valid;
    QString script;
    bool hasScript = false;
    QStringList answers;
};

// The state shared by the steps of the check. It owns the loaded graphs and the view plug-ins, but
// not the study or the bar.
struct StudyChecker::Private {
    Study* study;
    ProgressBar* bar = nullptr;
    QList<CheckIssue> issues;
    // A fault met again by another question is reported once; its questions are listed.
    QMap<QString, int> keyed;
    // The questions by the index of their issue in issues. That list may therefore only grow at
    // its end: removing or sorting entries would attach the questions to the wrong messages.
    QMap<int, QList<unsigned int>> questionsOf;

    QMap<QString, kvo::Graph*> graphs; // loaded root graphs by folder
    std::vector<ViewInfo> views;
    std::vector<QuestionInfo> questions;
    // Set once the evaluation file has been read, even if it breaks the schema; checkDesign()
    // compares nothing without it.
    bool evaluationReadable = false;

    // The plug-ins were opened on these graphs, so they are deleted before them. A view that could
    // not be opened has a null plugin, which delete accepts.
    ~Private()
    {
        for (ViewInfo& view : views)
            delete view.plugin;
        qDeleteAll(graphs);
    }

    // A line of 0 means that the issue belongs to the file as a whole; print() then leaves the
    // number out.
    void add(CheckIssue::Severity severity, const QString& code, const QString& path, int line, const QString& message)
    {
        issues.append({severity, code, path, line, message});
    }

    // The first call for a key adds the issue; later calls with that key add only their question,
    // and their severity, line and message are dropped. If questions 3 and 7 both ask for a
    // missing view 9, the key "kvoxid:9" gives one issue, placed at question 3 and ending in
    // "(questions 3 and 7)". Whatever makes two messages differ must therefore be part of the key.
    void addFor(const QString& key, unsigned int questionId, CheckIssue::Severity severity, const QString& code,
                const QString& path, int line, const QString& message)
    {
        auto it = keyed.find(key);
        if (it == keyed.end()) {
            add(severity, code, path, line, message);
            it = keyed.insert(key, issues.size() - 1);
        }
        // Creates the empty list on first use. A question that meets the same fault twice is
        // listed once.
        QList<unsigned int>& ids = questionsOf[*it];
        if (!ids.contains(questionId))
            ids.append(questionId);
    }

    void checkGraphs();
    void checkViews();
    void readEvaluation();
    void readQuestion(const EvaluationFile::QuestionRecord& record);
    void checkQuestions();
    void checkScripts();
    void checkDesign();
    kvo::Graph* graphOf(const QuestionInfo& question) const;
    const ViewInfo* viewOf(const QuestionInfo& question) const;
};

// The study is only borrowed and must outlive the checker, since print() still asks it for names.
StudyChecker::StudyChecker(Study* study) : d(new Private)
{
    d->study = study;
}

StudyChecker::~StudyChecker() = default;

// Meant to run once per checker: nothing found earlier is cleared, so a second run would report
// everything again. bar may be null.
void StudyChecker::run(ProgressBar* bar)
{
    // In the order the program loads a study: the evaluation file, graphs, views; then what
    // the questions refer to.
    d->bar = bar;
    d->readEvaluation();
    if (bar)
        bar->begin(QStringLiteral("loading graphs"));
    d->checkGraphs();
    if (bar)
        bar->begin(QStringLiteral("checking views and questions"));
    d->checkViews();
    d->checkQuestions();
    if (bar)
        bar->begin(QStringLiteral("running check scripts"));
    d->checkScripts();
    d->checkDesign();
    if (bar)
        bar->end();
    // The bar belongs to the caller and may be gone once this returns.
    d->bar = nullptr;
}

// Loads the root graphs into graphs by folder name, the name by which views and questions refer to
// them. A folder that yields no graph is absent from the map, so whatever refers to it is reported
// by the later checks as well.
void StudyChecker::Private::checkGraphs()
{
    const QStringList folders = study->subFolders(EvaluationConstants::GRAPHS_PATH);
    int done = 0;
    for (const QString& folder : folders) {
        // The share already finished: with four folders the bar gets 0, 0.25, 0.5 and 0.75. An
        // empty list never reaches the division.
        if (bar)
            bar->update(double(done++) / folders.size());
        const QString path = EvaluationConstants::GRAPHS_PATH + folder + QStringLiteral("/graph.kvo");
        if (!study->exists(path)) {
            add(CheckIssue::Note, QStringLiteral("graph-folder"), EvaluationConstants::GRAPHS_PATH + folder, 0,
                QStringLiteral("no graph.kvo: the folder is left out"));
            continue;
        }
        kvo::SimplePluginProgress progress;
        const QString local = study->localPath(path);
        kvo::Graph* graph = kvo::loadGraph(local.toUtf8().toStdString(), &progress);
        if (!graph) {
            // The host names the extracted copy; the location is already in front of the message.
            QString reason = QString::fromStdString(progress.getError());
            // Cuts the lead-in with the local path, so that only the reason is left. A message
            // worded otherwise stays as it is.
            reason.remove(QStringLiteral("Cannot load the graph %1: ").arg(local));
            add(CheckIssue::Fatal, QStringLiteral("graph-unreadable"), path, 0,
                QStringLiteral("the graph cannot be loaded: %1").arg(reason));
            continue;
        }
        // From here on the map owns the graph.
        graphs.insert(folder, graph);
    }
}

// Opens each saved view on its root graph, reports the faults found on the way and then tests the
// values in its saved state. It needs the graphs from checkGraphs(), because a root that is not in
// the map counts as missing.
void StudyChecker::Private::checkViews()
{
    // Judged as the program judges a view; each fault keeps the code it has always had.
    static const QMap<kvo::SavedViewFault::Kind, QString> codes = {
        {kvo::SavedViewFault::Unreadable, QStringLiteral("view-unreadable")},
        {kvo::SavedViewFault::NoName, QStringLiteral("view-plugin")},
        {kvo::SavedViewFault::UnknownPlugin, QStringLiteral("view-plugin")},
        {kvo::SavedViewFault::NoRoot, QStringLiteral("view-root")},
        {kvo::SavedViewFault::UnknownRoot, QStringLiteral("view-root")},
        {kvo::SavedViewFault::IdNotNumber, QStringLiteral("view-id")},
        {kvo::SavedViewFault::NoSubGraph, QStringLiteral("view-subgraph")},
        {kvo::SavedViewFault::StateUnreadable, QStringLiteral("view-state")},
    };
    const auto report = [&](const ViewInfo& view, const kvo::SavedViewFault& fault, int line) {
        add(fault.fatal ? CheckIssue::Fatal : CheckIssue::Error, codes.value(fault.kind), view.path, line, fault.reason);
    };
    // The place in this order is the view's number, and names sort as text: with the folders "0",
    // "1", "10" and "2", number 2 is the folder "10".
    for (const QString& folder : study->subFolders(EvaluationConstants::VIEWS_PATH)) {
        ViewInfo view;
        view.folder = folder;
        view.path = EvaluationConstants::VIEWS_PATH + folder + QStringLiteral("/view.xml");
        // Taken before the view is appended, so the size is the number this view will get.
        const QString which = QStringLiteral("view %1").arg(views.size());
        QFile file(study->localPath(view.path));
        if (!file.open(QIODevice::ReadOnly)) {
            report(view, kvo::unreadableSavedView(which, QStringLiteral("there is no readable view.xml")), 0);
            // An unreadable view keeps its place. Left out, it would shift the number of every
            // view after it, and questions would be checked against the wrong one.
            views.push_back(view);
            continue;
        }
        kvo::SavedView saved;
        QString error;
        int errorLine = 0;
        if (!kvo::readSavedView(&file, &saved, &error, &errorLine)) {
            report(view, kvo::unreadableSavedView(which, error), errorLine);
            views.push_back(view);
            continue;
        }
        view.line = saved.line;
        view.name = saved.name;
        view.root = saved.root;
        view.subgraphId = saved.subGraphId();
        view.state = saved.state;
        // Roots are looked up among the graphs already loaded. An unknown folder gives null and
        // leaves the message text to the opening code.
        const kvo::OpenedView opened = kvo::openSavedView(saved, which, [this](const QString& folder, QString*) {
            return graphs.value(folder);
        });
        view.plugin = opened.view;
        view.graph = opened.graph;
        if (view.plugin) {
            for (const std::string& key : view.plugin->stateKeys())
                view.keys.insert(key);
        }
        // Faults are reported whether or not a plug-in came back, since a view can open and still
        // have some.
        for (const kvo::SavedViewFault& fault : opened.faults)
            report(view, fault, view.line);
        if (view.plugin) {
            // Two different faults end here: a known setting with a value the view does not take,
            // and a setting the view does not have. view.keys tells them apart for the message.
            for (const std::string& key : opened.state.keys()) {
                std::string allowed;
                if (view.plugin->acceptsStateValue(opened.state, key, &allowed))
                    continue;
                add(CheckIssue::Error, QStringLiteral("view-state-value"), view.path, view.line,
                    view.keys.count(key)
                        ? QStringLiteral("%1: the view %2 takes %3 for %4, not %5; it shows its default instead")
                              .arg(which, quoted(view.name), QString::fromStdString(allowed), quoted(QString::fromStdString(key)),
                                   valueText(opened.state, key))
                        : QStringLiteral("%1: the view %2 has no setting %3 (it takes %4)")
                              .arg(which, quoted(view.name), quoted(QString::fromStdString(key)), QString::fromStdString(allowed)));
            }
        }
        views.push_back(view);
    }
}

// Validates the evaluation file against the schema, then reads its questions into questions. On an
// early return that list stays empty and evaluationReadable stays false, so the later steps find
// no questions to judge.
void StudyChecker::Private::readEvaluation()
{
    const QString path = EvaluationConstants::EVALUATION_XMLFILE;
    QFile file(study->localPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        add(CheckIssue::Fatal, QStringLiteral("no-evaluation"), path, 0,
            QStringLiteral("there is no evaluation file: the program shows its set-up screen instead of the study"));
        return;
    }
    const QByteArray data = file.readAll();

    // Messages about the schema itself are kept apart, so that they are not reported as faults of
    // the study's file.
    SchemaMessages schemaMessages;
    SchemaMessages validationMessages;
    const EvaluationFile::Schema schema(&schemaMessages);
    SafeXml::Refusal refusal;
    const EvaluationFile::Schema::Verdict verdict =
        schema.validate(data, QUrl::fromLocalFile(study->localPath(path)), &validationMessages, &refusal);
    // Nothing more can be read from refused XML, so its line and reason are the only finding.
    if (verdict == EvaluationFile::Schema::Refused) {
        add(CheckIssue::Fatal, QStringLiteral("xml"), path, int(refusal.line), refusal.reason);
        return;
    }
    // Without a schema the file is still read below, so that its questions are checked all the
    // same.
    if (verdict == EvaluationFile::Schema::Unusable)
        add(CheckIssue::Fatal, QStringLiteral("schema"), path, 0, QStringLiteral("the evaluation schema is missing from kvox"));
    for (const SchemaMessages::Message& message : validationMessages.messages)
        add(CheckIssue::Fatal, QStringLiteral("schema"), path, message.line,
            QStringLiteral("not valid against the evaluation schema: %1").arg(message.text));
    // An invalid verdict may come without a message; it must not pass unreported.
    if (verdict == EvaluationFile::Schema::Invalid && validationMessages.messages.isEmpty())
        add(CheckIssue::Fatal, QStringLiteral("schema"), path, 0, QStringLiteral("not valid against the evaluation schema"));

    // Read on also when not valid, to find what else would go wrong.
    EvaluationFile::Contents contents;
    if (!EvaluationFile::read(data, &contents, &refusal)) {
        add(CheckIssue::Fatal, QStringLiteral("xml"), path, int(refusal.line), refusal.reason);
        return;
    }
    evaluationReadable = true;
    const EvaluationFile::Configuration& configuration = contents.configuration;
    // A line above 0 shows that the attribute was written. The message quotes its original text,
    // because the parsed number may not show what was typed.
    if (configuration.breakEveryLine > 0 && configuration.breakEvery < 1)
        add(CheckIssue::Error, QStringLiteral("breakevery"), path, configuration.breakEveryLine,
            QStringLiteral("breakevery is %1; it must be 1 or more").arg(quoted(configuration.breakEveryText)));
    // Training questions come first, then the groups in file order. This decides which question is
    // the first to report a shared fault and which graph a script is tried on.
    for (const EvaluationFile::QuestionRecord& record : qAsConst(contents.training))
        readQuestion(record);
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups)) {
        for (const EvaluationFile::QuestionRecord& record : group)
            readQuestion(record);
    }
}

void StudyChecker::Private::readQuestion(const EvaluationFile::QuestionRecord& record)
{
    QuestionInfo q;
    q.id = record.idValue();
    q.line = record.line;
    q.training = record.training;
    q.ansType = record.ansType;
    q.hasView = record.hasView;
    q.viewLine = record.viewLine;
    bool ok = false;
    // toInt() gives 0 for text that is no number, and 0 is a valid view number. Without ok, a
    // kvoxid of "abc" would be checked as view 0.
    q.kvoxid = record.kvoxid.toInt(&ok);
    q.hasKvoxid = record.hasKvoxid && ok;
    q.hasGraph = record.hasGraph;
    q.graph = record.graph;
    q.parameters = record.viewParameters();
    q.interactors = record.interactors;
    q.interactorLines = record.interactorLines;
    q.answersLine = record.answersLine;
    q.valid = record.valid;
    q.hasScript = record.hasScript;
    q.script = record.script;
    q.answers = record.answers;
    questions.push_back(q);
}

// The saved view a question asks for, or null when it names none or the number is out of range. A
// view that could not be opened is returned too, with a null plugin, so callers test both. The
// pointer leads into views and holds only while that vector does not grow.
const ViewInfo* StudyChecker::Private::viewOf(const QuestionInfo& question) const
{
    if (!question.hasKvoxid || question.kvoxid < 0 || question.kvoxid >= qint64(views.size()))
        return nullptr;
    return &views[std::size_t(question.kvoxid)];
}

// The graph a question is shown on. A graph attribute with text in it decides alone: if it names
// an unknown folder the result is null, with no fallback to the view's graph. Without one, the
// view's graph is used, which may be null as well.
kvo::Graph* StudyChecker::Private::graphOf(const QuestionInfo& question) const
{
    if (question.hasGraph && !question.graph.isEmpty())
        return graphs.value(question.graph);
    const ViewInfo* view = viewOf(question);
    return view ? view->graph : nullptr;
}

// Compares each question with the loaded graphs, views and plug-ins. Faults that several questions
// can share go through addFor() with a key naming the thing at fault, while those of a single
// question are added directly or have its id in the key.
void StudyChecker::Private::checkQuestions()
{
    const QString path = EvaluationConstants::EVALUATION_XMLFILE;
    // Filled before the main loop, so that the first question with a repeated id can already list
    // the lines of the others.
    QMap<unsigned int, QList<int>> linesOfId;
    for (const QuestionInfo& q : questions)
        linesOfId[q.id].append(q.line);

    for (const QuestionInfo& q : questions) {
        // Missing required attributes are the schema's findings; they are not repeated here.
        const ViewInfo* view = viewOf(q);
        // With three views the valid numbers are 0 to 2, so a kvoxid of 3 is reported with "there
        // are 3, numbered 0 to 2".
        if (q.hasView && q.hasKvoxid && !view) {
            const QString range = views.empty() ? QStringLiteral("there is none")
                                                : QStringLiteral("there are %1, numbered 0 to %2").arg(views.size()).arg(views.size() - 1);
            addFor(QStringLiteral("kvoxid:%1").arg(q.kvoxid), q.id, CheckIssue::Fatal, QStringLiteral("kvoxid"), path,
                   q.viewLine, QStringLiteral("kvoxid %1 names no saved view (%2)").arg(q.kvoxid).arg(range));
        }
        if (q.hasGraph && !graphs.contains(q.graph)) {
            addFor(QStringLiteral("graph:%1").arg(q.graph), q.id, CheckIssue::Fatal, QStringLiteral("graph-attribute"), path,
                   q.viewLine, QStringLiteral("graph %1 names no graph folder under /graphs/").arg(quoted(q.graph)));
        }

        for (int i = 0; i < q.interactors.size(); ++i) {
            const QString& name = q.interactors.at(i);
            // The interactor is created only to see that it exists and to ask about the view; it
            // is deleted at the end of each turn.
            std::unique_ptr<kvo::Interactor> interactor(
                kvo::PluginLister::instance()->getPluginObject<kvo::Interactor>(name.toUtf8().toStdString()));
            if (!interactor) {
                QStringList known;
                for (const std::string& plugin : kvo::PluginLister::instance()->availablePlugins(kvo::INTERACTOR_CATEGORY))
                    known << QString::fromStdString(plugin);
                addFor(QStringLiteral("interactor:%1").arg(name), q.id, CheckIssue::Fatal, QStringLiteral("interactor-missing"),
                       path, q.interactorLines.at(i),
                       QStringLiteral("no interactor plug-in is called %1 (there are %2)").arg(quoted(name), known.join(QStringLiteral(", "))));
                continue;
            }
            // A view without a plug-in has been reported already, and judging interactors against
            // it would only add follow-up messages. The key holds both names, so an interactor is
            // reported once for each view it refuses.
            if (view && view->plugin && !interactor->isCompatible(view->name.toStdString())) {
                addFor(QStringLiteral("incompatible:%1:%2").arg(name, view->name), q.id, CheckIssue::Fatal,
                       QStringLiteral("interactor-incompatible"), path, q.interactorLines.at(i),
                       QStringLiteral("interactor %1 refuses the view %2").arg(quoted(name), quoted(view->name)));
            }
        }

        if (linesOfId.value(q.id).size() > 1 && linesOfId.value(q.id).first() == q.line) {
            QStringList lines;
            for (int line : linesOfId.value(q.id))
                lines << QString::number(line);
            add(CheckIssue::Error, QStringLiteral("duplicate-id"), path, q.line,
                QStringLiteral("%1 questions have the id %2 (lines %3): their results cannot be told apart")
                    .arg(lines.size()).arg(q.id).arg(lines.join(QStringLiteral(", "))));
        }

        // The comparison is exact, so the valid answer "yes" does not match the answer "Yes".
        if (q.ansType == QLatin1String("Standard") && q.answersLine > 0 && !q.answers.contains(q.valid)) {
            add(CheckIssue::Error, QStringLiteral("valid-answer"), path, q.answersLine,
                QStringLiteral("question %1: valid=%2 matches none of its answers, so no answer can be right")
                    .arg(q.id).arg(quoted(q.valid)));
        }

        if (view && view->plugin) {
            for (const QString& item : q.parameters) {
                const QString key = item.section(QLatin1Char('='), 0, 0);
                if (view->keys.count(key.toStdString())) {
                    // The run hands the value over as text, which the view reads in its own way.
                    const QString value = item.section(QLatin1Char('='), 1, 1);
                    kvo::DataSet probe;
                    probe.set(key.toStdString(), value.toStdString());
                    std::string allowed;
                    // The id and the line are part of the key, so each question gets its own
                    // message at its own line; only a repeat within the question is merged.
                    if (!view->plugin->acceptsStateValue(probe, key.toStdString(), &allowed))
                        addFor(QStringLiteral("value:%1:%2:%3=%4").arg(q.id).arg(q.line).arg(key, value), q.id, CheckIssue::Error,
                               QStringLiteral("view-parameter-value"), path, q.viewLine,
                               QStringLiteral("the view %1 takes %2 for %3, not %4; it shows its default instead")
                                   .arg(quoted(view->name), QString::fromStdString(allowed), quoted(key), quoted(value)));
                    // The setting exists, so the message about an unknown parameter below does not
                    // apply.
                    continue;
                }
                QStringList known;
                for (const std::string& k : view->keys)
                    known << QString::fromStdString(k);
                addFor(QStringLiteral("parameter:%1:%2:%3").arg(q.id).arg(q.line).arg(key), q.id, CheckIssue::Error,
                       QStringLiteral("view-parameter"), path, q.viewLine,
                       QStringLiteral("the view %1 has no parameter %2 (it knows %3)")
                           .arg(quoted(view->name), quoted(key), known.join(QStringLiteral(", "))));
            }
        }
    }
}

// Tries out the scripts of the questions judged by Python. Each script is examined once, however
// many questions use it: it must exist, compile, define main, load and run on a graph. The first
// of these to fail ends the work on that script, and the next one follows.
void StudyChecker::Private::checkScripts()
{
    const QString evaluation = EvaluationConstants::EVALUATION_XMLFILE;
    QStringList scripts;
    // Points into questions, which must not grow while this is in use.
    QMap<QString, QList<const QuestionInfo*>> users;
    for (const QuestionInfo& q : questions) {
        if (q.ansType != QLatin1String("Python") || q.answersLine == 0)
            continue;
        if (q.script.isEmpty()) {
            add(CheckIssue::Error, QStringLiteral("script-missing"), evaluation, q.answersLine,
                QStringLiteral("question %1 is judged by a script but names none (script attribute)").arg(q.id));
            continue;
        }
        // Asked before the line below creates the entry, so scripts holds each name once, in the
        // order of first use.
        if (!users.contains(q.script))
            scripts << q.script;
        users[q.script].append(&q);
    }

    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    int done = 0;
    for (const QString& script : scripts) {
        if (bar)
            bar->update(double(done++) / scripts.size());
        const QList<const QuestionInfo*>& uses = users.value(script);
        const QString path = EvaluationConstants::PYTHON_PATH + script;
        QFile file(study->localPath(path));
        if (!study->exists(path) || !file.open(QIODevice::ReadOnly)) {
            // Called for each question so that all are listed, but with the line of the first,
            // where the issue is placed.
            for (const QuestionInfo* q : uses)
                addFor(QStringLiteral("script-missing:%1").arg(script), q->id, CheckIssue::Error,
                       QStringLiteral("script-missing"), evaluation, uses.first()->answersLine,
                       QStringLiteral("the script %1 is not in /python/").arg(quoted(script)));
            continue;
        }
        const QByteArray source = file.readAll();
        const QString shown = study->display(path);
        // Base64 keeps quotes, backslashes and line breaks of the script from ending the Python
        // literal it is placed in.
        const QString probe = QString::fromLatin1(kScriptProbe)
                                  .arg(QString::fromLatin1(source.toBase64()), pythonStringLiteral(shown));
        // The probe itself catches only SyntaxError; any other exception while it parses ends
        // here.
        if (!python->runString(probe)) {
            add(CheckIssue::Error, QStringLiteral("script-error"), path, 0,
                QStringLiteral("the script cannot be examined: %1").arg(firstLine(python->getStandardErrorOutput())));
            continue;
        }
        const QString verdict = python->getStandardOutput().trimmed();
        if (verdict.startsWith(QLatin1String("syntax"))) {
            add(CheckIssue::Error, QStringLiteral("script-syntax"), path, verdict.section(QLatin1Char(' '), 1, 1).toInt(),
                QStringLiteral("does not compile: %1").arg(verdict.section(QLatin1Char(' '), 2)));
            continue;
        }
        if (verdict != QLatin1String("ok")) {
            add(CheckIssue::Error, QStringLiteral("script-main"), path, 0,
                QStringLiteral("has no function main(graph), which the program calls"));
            continue;
        }

        // Run once, on the graph of the first question that uses the script, as a participant
        // would leave it: nothing selected. The restore point undoes what the script changes.
        const QuestionInfo* first = nullptr;
        kvo::Graph* graph = nullptr;
        for (const QuestionInfo* q : uses) {
            // The assignment is intended: the loop stops at the first question that has a graph,
            // so first and graph are set together and failure() can rely on first.
            if ((graph = graphOf(*q))) {
                first = q;
                break;
            }
        }
        if (!graph) {
            add(CheckIssue::Note, QStringLiteral("script-not-run"), path, 0,
                QStringLiteral("not run: none of its questions has a graph"));
            continue;
        }
        // Paired with the pop() at the end of the loop body. The graph is shared with other
        // scripts and views, so nothing in between may leave the loop early.
        graph->push();
        graph->getProperty<kvo::BooleanProperty>("selection");
        // Matches the lines of a Python traceback that name this script. The name is escaped
        // because dots and brackets in a path have a meaning in a pattern.
        const QRegularExpression frame(QStringLiteral("File \"%1\", line (\\d+)").arg(QRegularExpression::escape(shown)));
        auto failure = [&](const QString& what) {
            const QString trace = python->getStandardErrorOutput();
            int line = 0;
            for (auto it = frame.globalMatch(trace); it.hasNext();)
                line = it.next().captured(1).toInt();
            QStringList lines = trace.trimmed().split(QLatin1Char('\n'));
            // The last line of a traceback holds the exception and its text, which says more than
            // the opening line.
            add(CheckIssue::Error, QStringLiteral("script-error"), path, line,
                QStringLiteral("%1 on question %2's graph: %3").arg(what).arg(first->id).arg(firstLine(lines.isEmpty() ? QString() : lines.last())));
        };
        const QString code = QString::fromUtf8(source);
        // Loading comes first, because it defines the main that the next call looks up. Each
        // failure gets its own wording, so a fault in the top-level code is told apart from one
        // inside main.
        if (!python->runString(code, shown)) {
            failure(QStringLiteral("fails when loaded"));
        } else if (!python->runGraphScript(QStringLiteral("__main__"), QStringLiteral("main"), graph, shown)) {
            failure(QStringLiteral("main(graph) fails"));
        } else {
            const QString output = python->getStandardOutput().trimmed();
            // "incorrect" itself ends in "correct", hence the test on the end of the output, in
            // any case of letters. Only the last line is quoted in the message.
            if (output.endsWith(QLatin1String("incorrect"), Qt::CaseInsensitive)) {
                add(CheckIssue::Error, QStringLiteral("script-incorrect"), path, 0,
                    QStringLiteral("prints %1, which the program counts as right: it only looks at the last letters, \"correct\"")
                        .arg(quoted(firstLine(output.section(QLatin1Char('\n'), -1)))));
            } else {
                // Other output is not judged, only shown as a note, so that the experimenter can
                // compare it with what they expect.
                add(CheckIssue::Note, QStringLiteral("script-output"), path, 0,
                    output.isEmpty() ? QStringLiteral("ran on question %1's graph and printed nothing").arg(first->id)
                                     : QStringLiteral("ran on question %1's graph, nothing selected, and printed %2")
                                           .arg(first->id).arg(quoted(firstLine(output.section(QLatin1Char('\n'), -1)))));
            }
        }
        graph->pop();
    }
}

// Reads the study design and verifies it against the question groups of the evaluation file. A
// study without a design file gets no issue from here.
void StudyChecker::Private::checkDesign()
{
    // A design the program cannot follow refuses the study; one that breaks its balance still runs.
    const QString path = StudyDesign::FILE_PATH;
    StudyDesign design;
    bool present = false;
    QString error;
    if (!readStudyDesign(*study, &design, &present, &error)) {
        // The message begins with the displayed path, a colon and a space. print() puts the path
        // in front again, so it is cut here: its length plus 2.
        add(CheckIssue::Fatal, QStringLiteral("design-file"), path, 0, error.mid(study->display(path).size() + 2));
        return;
    }
    QVector<QVector<unsigned>> groups;
    // An evaluation file that cannot be read has been reported by readEvaluation(), so the design
    // is not measured against it.
    if (!present || !evaluationReadable || !readQuestionGroups(*study, &groups, &error))
        return;
    const StudyDesign::Verdict verdict = design.verify(groups);
    for (const QString& fault : verdict.faults)
        add(CheckIssue::Fatal, QStringLiteral("design-order"), path, 0, fault);
    for (const QString& fault : verdict.unbalanced)
        add(CheckIssue::Error, QStringLiteral("design-balance"), path, 0, fault);
    for (const QString& note : verdict.notes)
        add(CheckIssue::Note, QStringLiteral("design-cycle"), path, 0, note);
    // The summary below states the balance as a fact, so it is given only for a design whose
    // verdict holds.
    if (!verdict.holds())
        return;
    auto stated = [](StudyDesign::Kind kind, int n) {
        return QStringLiteral("%1 (%2 balance, holds over each full cycle of %3 slots)")
            .arg(StudyDesign::kindName(kind), StudyDesign::balanceName(StudyDesign::balanceOf(kind)))
            .arg(StudyDesign::cycleLength(kind, n));
    };
    QString text = QStringLiteral("%1 participant slots; group orders %2").arg(design.slotCount()).arg(stated(design.groupKind(), groups.size()));
    if (design.withinKind() != StudyDesign::None)
        text += QStringLiteral("; question orders %1 in each group").arg(StudyDesign::kindName(design.withinKind()));
    add(CheckIssue::Note, QStringLiteral("design"), path, 0, text);
}

// Returns the issues with the fatal ones first, then errors, then notes, each kind in the order it
// was found. The list of questions is added to a copy, so calling this again does not append it
// twice.
QList<CheckIssue> StudyChecker::issues() const
{
    QList<CheckIssue> ordered;
    for (CheckIssue::Severity severity : {CheckIssue::Fatal, CheckIssue::Error, CheckIssue::Note}) {
        for (int i = 0; i < d->issues.size(); ++i) {
            if (d->issues.at(i).severity != severity)
                continue;
            CheckIssue issue = d->issues.at(i);
            // Looked up by the position in d->issues, not in ordered, because questionsOf was
            // filled with those indexes.
            const QList<unsigned int> ids = d->questionsOf.value(i);
            if (!ids.isEmpty())
                issue.message += QStringLiteral(" (%1)").arg(listOf(ids));
            ordered.append(issue);
        }
    }
    return ordered;
}

// Counts issues, not questions: a fault shared by three questions counts as one.
int StudyChecker::count(CheckIssue::Severity severity) const
{
    return int(std::count_if(d->issues.begin(), d->issues.end(),
                             [severity](const CheckIssue& issue) { return issue.severity == severity; }));
}

void StudyChecker::print(QTextStream& out) const
{
    // Indexed by the severity, so the order here must match the values of CheckIssue::Severity.
    static const char* const words[] = {"fatal", "error", "note"};
    for (const CheckIssue& issue : issues()) {
        out << d->study->display(issue.path);
        if (issue.line > 0)
            out << ':' << issue.line;
        out << ": " << words[issue.severity] << ": " << issue.message << '\n';
    }
    const int fatal = count(CheckIssue::Fatal);
    // Notes are not problems. Two fatal issues and three errors give "5 problems, 2 of which stop
    // the run", while a study with notes alone ends in "no problem found".
    const int problems = fatal + count(CheckIssue::Error);
    if (problems == 0)
        out << d->study->location() << ": no problem found\n";
    else
        out << d->study->location() << ": " << problems << (problems == 1 ? " problem" : " problems") << ", "
            << fatal << " of which stop the run\n";
    out.flush();
}
