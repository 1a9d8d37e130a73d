/*
 * Turns one or more study sources into a single HTML page. runReport() passes each source to
 * gather(), which adds its result rows, file list and notes to one shared Gathered; a map of the
 * participants already accepted spans the sources, so repeats are found across them. The rows then
 * go to a CSV file and the rest to a JSON file in a temporary folder, a Python script makes the
 * page from the two, and the page is copied to the requested output. A problem with a single
 * results file is reported and counted without stopping the page, but a source that cannot be
 * opened ends the command.
 */
#include "Report.h"

#include "Console.h"
#include "Design.h"
#include "Results.h"
#include "Study.h"

#include "EvaluationConstants.h"
#include "EvaluationFile.h"
#include "RunJournal.h"
#include "SafeXml.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>

#include <memory>

const char* const kReportHelp = R"(Usage: kvox report [--lang en|fr] STUDY... -o FILE

Draws the results of STUDY as one HTML page that needs nothing else to open (no network, no
other file): per question the share of right answers with its 95% Wilson interval, the answer
times (box and points, time-outs marked), the answers chosen and, for script questions, how
often the script judged right; per participant the share right, the median time and the
time-outs, with incomplete runs listed apart; accuracy and time against the position in the
run (and per design slot when the results have one); and the study itself. Each figure has its
numbers beside it and a few plain words.

STUDY is a .kvox archive, a study folder or the zip of the results dialog; give several to
bring together a study run on several machines. The questions, limits and groups come from the
first evaluation file among them; a zip of results alone gives a page without them.

  -o FILE        the page to write (required)
  --lang en|fr   the language of the page (default en)
)";

namespace {

const QString kCommand = QStringLiteral("report");

QString decodeResults(const QByteArray& content)
{
    // As kvox results reads them: the program writes UTF-8; older files may be Latin-1.
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(content.constData(), content.size(), &state);
    // One invalid sequence sends the whole text to Latin-1, where every byte stands for a
    // character: a lone byte E9 is invalid UTF-8 and reads as é.
    return state.invalidChars == 0 ? text : QString::fromLatin1(content);
}

// The result carries either "valid" or "script", never both, according to how the question is
// judged.
QJsonObject questionJson(const EvaluationFile::QuestionRecord& record)
{
    QJsonObject question;
    question.insert(QStringLiteral("id"), qint64(record.idValue()));
    // Anything but "Standard" is judged by a script, as the program reads it.
    question.insert(QStringLiteral("type"), record.isStandard() ? QStringLiteral("Standard") : QStringLiteral("Python"));
    question.insert(QStringLiteral("duration"), record.timeToAnswer(record.answerDuration));
    question.insert(QStringLiteral("text"), record.text);
    if (record.isStandard())
        question.insert(QStringLiteral("valid"), record.valid);
    else
        question.insert(QStringLiteral("script"), record.script);
    question.insert(QStringLiteral("answers"), QJsonArray::fromStringList(record.answers));
    return question;
}

// The evaluation file with the program's reading rules, valid or not: the page shows what a
// run would have asked.
bool readEvaluation(const QByteArray& data, QJsonObject* evaluation, QString* error)
{
    EvaluationFile::Contents contents;
    SafeXml::Refusal refusal;
    if (!EvaluationFile::read(data, &contents, &refusal)) {
        *error = QStringLiteral("%1: %2").arg(refusal.line).arg(refusal.reason);
        return false;
    }
    const EvaluationFile::Configuration& settings = contents.configuration;
    QJsonObject configuration;
    configuration.insert(QStringLiteral("answerduration"), settings.answerDuration);
    configuration.insert(QStringLiteral("breakevery"), settings.breakEvery);
    configuration.insert(QStringLiteral("breaktime"), settings.breakTime);
    configuration.insert(QStringLiteral("showRemainingQuestionTime"), settings.showRemainingQuestionTime);
    QJsonArray training, groups;
    for (const EvaluationFile::QuestionRecord& record : qAsConst(contents.training))
        training.append(questionJson(record));
    // Each group becomes an array of its own, so the order of the groups is kept and an empty one
    // still holds its place.
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups)) {
        QJsonArray questions;
        for (const EvaluationFile::QuestionRecord& record : group)
            questions.append(questionJson(record));
        groups.append(questions);
    }
    evaluation->insert(QStringLiteral("configuration"), configuration);
    evaluation->insert(QStringLiteral("training"), training);
    evaluation->insert(QStringLiteral("groups"), groups);
    return true;
}

// What all the sources add up to. evaluation stays empty until one has been read successfully, and
// that emptiness is what lets a later source supply it. problems counts the faults that leave a
// page possible but still turn the exit code into KvoxProblems.
struct Gathered {
    QList<ResultRow> rows;
    QJsonArray sources;
    QJsonObject evaluation;
    // Belongs to the file held in evaluation and is set together with it; later evaluation files
    // are compared with this hash.
    QByteArray evaluationHash;
    QJsonArray notes;
    QJsonArray journals; // runs not finished whose answers are still in a journal
    int problems = 0;
};

// One results file of a source; incomplete marks the partial results of a run that did not finish.
void readResultsFile(const Study& study, const QString& path, QString participant, bool incomplete, Gathered* gathered,
                     QHash<QString, QByteArray>* seen, QJsonArray* files, QList<ResultRow>* rows, Console& console)
{
    // The name taken from the file. participant may be changed below to tell two runs apart, but
    // the interaction log has to be looked up under the name it was stored with.
    const QString name = participant;
    QJsonObject entry;
    entry.insert(QStringLiteral("file"), path);
    // Complete runs get no "kind" at all; runReport() relies on its absence when it counts
    // participants.
    if (incomplete)
        entry.insert(QStringLiteral("kind"), QStringLiteral("incomplete"));
    const QFileInfo info(study.localPath(path));
    entry.insert(QStringLiteral("modified"), info.lastModified().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    QFile in(info.filePath());
    if (!in.open(QIODevice::ReadOnly)) {
        entry.insert(QStringLiteral("participant"), participant);
        entry.insert(QStringLiteral("status"), QStringLiteral("unreadable"));
        entry.insert(QStringLiteral("error"), QStringLiteral("cannot read"));
        console.error(kCommand, QStringLiteral("%1: cannot read").arg(study.display(path)));
        ++gathered->problems;
        files->append(entry);
        return;
    }
    // Bringing the content to UTF-8 first makes the comparison below one of text: a Latin-1 copy
    // and a UTF-8 copy of the same results are then equal.
    QByteArray content = decodeResults(in.readAll()).toUtf8();
    // A stored partial run says so in a first line of its own, before the results text.
    if (incomplete && content.startsWith("#Incomplete run"))
        content = content.mid(content.indexOf('\n') + 1);
    // The same run handed in twice (an archive and the zip made from it) counts once; two
    // different runs under one name are both kept, the later one named after its source.
    if (seen->contains(participant)) {
        // A duplicate is still listed among the files, but it adds no rows and does not count as a
        // problem.
        if (seen->value(participant) == content) {
            entry.insert(QStringLiteral("participant"), participant);
            entry.insert(QStringLiteral("status"), QStringLiteral("duplicate"));
            files->append(entry);
            return;
        }
        // For a second, different P1 from a source named lab2.kvox this gives "P1 (lab2.kvox)".
        const QString renamed = QStringLiteral("%1 (%2)").arg(participant, QFileInfo(study.location()).fileName());
        gathered->notes.append(QStringLiteral("Two different results files are named %1; the one in %2 is shown as \"%3\".")
                                   .arg(QFileInfo(path).fileName(), study.location(), renamed));
        participant = renamed;
    }
    entry.insert(QStringLiteral("participant"), participant);
    QString error;
    // rows already holds the earlier files of this source. What lies from this index on comes from
    // the present file, and only that range may receive the measures of this participant's log.
    const int firstRow = rows->size();
    // A failed parse appends no rows. The participant is not entered in seen either, so an intact
    // file of the same name in a later source is still taken under its plain name.
    if (!parseResultsFile(participant, content, study.display(path), rows, &error)) {
        entry.insert(QStringLiteral("status"), QStringLiteral("damaged"));
        entry.insert(QStringLiteral("error"), error);
        console.error(kCommand, error + QStringLiteral(" (file left out)"));
        ++gathered->problems;
    } else {
        entry.insert(QStringLiteral("status"), QStringLiteral("ok"));
        seen->insert(participant, content);
        // The milliseconds and counts of the participant's interaction log, as kvox results gives them.
        if (!incomplete && !addLogMeasures(study, name, rows->begin() + firstRow, rows->end(), &error)) {
            // The answers themselves are good, so the rows stay and the status remains "ok".
            console.error(kCommand, error + QStringLiteral(" (its columns left empty)"));
            ++gathered->problems;
        }
    }
    files->append(entry);
}

// One source: its evaluation file (the first one wins) and its results files. An archive or
// folder keeps them under /results/; the results dialog's zip holds the files themselves.
bool gather(const QString& location, Gathered* gathered, QHash<QString, QByteArray>* seen, Console& console)
{
    QString error;
    std::unique_ptr<Study> study = Study::open(location, &error);
    // Unlike the faults further down, this one makes runReport() give up before any page is made.
    if (!study) {
        console.error(kCommand, error);
        return false;
    }
    QJsonObject source;
    source.insert(QStringLiteral("path"), location);

    const QString evaluationPath = EvaluationConstants::EVALUATION_XMLFILE;
    source.insert(QStringLiteral("evaluation"), study->exists(evaluationPath));
    if (study->exists(evaluationPath)) {
        QFile file(study->localPath(evaluationPath));
        const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // The hash covers the raw bytes, so two evaluation files that differ only in their spacing
        // count as different and lead to a note.
        const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        // A refused file leaves evaluation empty, and the next source gets its chance. One that
        // was read holds at least its three keys, even without any questions, so it cannot be
        // mistaken for none.
        if (gathered->evaluation.isEmpty()) {
            QJsonObject evaluation;
            if (readEvaluation(data, &evaluation, &error)) {
                evaluation.insert(QStringLiteral("source"), study->display(evaluationPath));
                gathered->evaluation = evaluation;
                gathered->evaluationHash = hash;
            } else {
                console.error(kCommand, QStringLiteral("%1:%2 (the page goes without it)").arg(study->display(evaluationPath), error));
                ++gathered->problems;
            }
        } else if (hash != gathered->evaluationHash) {
            gathered->notes.append(QStringLiteral("%1 differs from the evaluation file used, %2.")
                                       .arg(study->display(evaluationPath), gathered->evaluation.value(QStringLiteral("source")).toString()));
        }
    }

    // A results folder takes precedence, even one without results files. The root is searched only
    // when there is no such folder and matching files lie there, which is the layout of the
    // dialog's zip.
    const QString prefix = EvaluationConstants::RESULTS_PREFIX;
    QString folder = EvaluationConstants::RESULTS_PATH;
    if (!study->isDir(folder) && !study->files(QStringLiteral("/"), {prefix + QStringLiteral("*.csv")}).isEmpty())
        folder = QStringLiteral("/");
    QJsonArray files;
    // Rows are collected per source first, because addDesignColumns() works on the rows of one
    // study; they join the other sources' rows only after that.
    QList<ResultRow> rows;
    // The prefix and the four characters of ".csv" are cut off: with the prefix r_, r_P1.csv has 8
    // characters, and the 8 - 2 - 4 = 2 after the prefix give P1.
    for (const QString& name : study->files(folder, {prefix + QStringLiteral("*.csv")}))
        readResultsFile(*study, folder + name, name.mid(prefix.size(), name.size() - prefix.size() - 4), false, gathered, seen,
                        &files, &rows, console);
    // Partial results stored from the journals of runs that did not finish: listed, never
    // counted with the complete runs.
    static const QRegularExpression incompleteName(QStringLiteral("^r_(.*)-(\\d{8}-\\d{6})(?:-\\d+)?\\.csv$"));
    for (const QString& name : study->files(RunJournal::IncompletePath, {QStringLiteral("*.csv")})) {
        // r_P1-DATE-TIME.csv becomes "P1 (DATE-TIME)", which keeps a participant's partial runs
        // apart from each other and from the complete one. The first group is greedy, so the name
        // may itself contain hyphens. A further number after the time is dropped; if two files
        // then share a name, readResultsFile() sorts them out. A file name of another form is used
        // whole, without its extension.
        const QRegularExpressionMatch match = incompleteName.match(name);
        const QString participant = match.hasMatch() ? QStringLiteral("%1 (%2)").arg(match.captured(1), match.captured(2))
                                                     : name.chopped(4);
        readResultsFile(*study, RunJournal::IncompletePath + name, participant, true, gathered, seen, &files, &rows, console);
    }
    // Journals are found by the absolute path of a source that is a file, so a study folder is not
    // searched for them.
    if (QFileInfo(location).isFile()) {
        for (const RunJournal::Found& run : RunJournal::find(QFileInfo(location).absoluteFilePath())) {
            // Without a project there is nothing to check the run against, and its journal is
            // listed.
            if (study->project() && RunJournal::isFinished(run, study->project()))
                continue; // saved; only the journal's removal was cut short
            // Training answers are left out: a run stopped after 3 training answers and 5 others
            // is listed with 5.
            int answers = 0;
            for (const RunJournal::Answer& a : run.answers)
                answers += a.training ? 0 : 1;
            QJsonObject journal;
            journal.insert(QStringLiteral("participant"), run.header.user);
            journal.insert(QStringLiteral("started"), run.header.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
            journal.insert(QStringLiteral("answers"), answers);
            journal.insert(QStringLiteral("path"), QDir::toNativeSeparators(run.path));
            gathered->journals.append(journal);
        }
    }
    // The design slots as kvox results gives them: from the ledger beside this source.
    if (!addDesignColumns(*study, &rows, &error)) {
        // The rows are kept all the same; the fault only shows in the message and the exit code.
        console.error(kCommand, error + QStringLiteral(" (no slots given)"));
        ++gathered->problems;
    }
    // Sources are appended in the order they were given, so the order of the command line decides
    // the order of the rows.
    gathered->rows.append(rows);
    source.insert(QStringLiteral("files"), files);
    gathered->sources.append(source);
    return true;
}

// The path starts from the program's own folder, not the current one, and cleanPath() folds the
// "..": with kvox in /opt/k/bin, kvox_report.py is expected in /opt/k/share/kvox.
QString shareFile(const QString& name)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kvox/") + name);
}

} // namespace

QString reportScriptPath()
{
    return shareFile(QStringLiteral("kvox_report.py"));
}

QString reportCataloguePath()
{
    return shareFile(QStringLiteral("kvox_report_fr.ts"));
}

// Returns KvoxOk only when the page was written and no problem was counted on the way.
// KvoxProblems can therefore also come with a finished page, one that lacks something.
int runReport(const ReportRequest& request, Console& console)
{
    Gathered gathered;
    QHash<QString, QByteArray> seen;
    for (const QString& location : request.sources) {
        if (!gather(location, &gathered, &seen, console))
            return KvoxProblems;
    }

    // The folder and all it holds are deleted when this function returns, by whichever return, so
    // the page must be copied out before then.
    QTemporaryDir work;
    if (!work.isValid()) {
        console.error(kCommand, QStringLiteral("cannot create a temporary folder: %1").arg(work.errorString()));
        return KvoxProblems;
    }
    const QString rowsFile = work.filePath(QStringLiteral("rows.csv"));
    const QString studyFile = work.filePath(QStringLiteral("study.json"));
    const QString pageFile = work.filePath(QStringLiteral("report.html"));
    {
        // The inner block closes the file before the script is started; otherwise rows still in a
        // buffer could be missing from what the script reads.
        QFile rows(rowsFile);
        if (!rows.open(QIODevice::WriteOnly)) {
            console.error(kCommand, QStringLiteral("%1: %2").arg(rowsFile, rows.errorString()));
            return KvoxProblems;
        }
        QTextStream stream(&rows);
        // Without this, a Qt 5 text stream writes in the encoding of the locale, which may lack
        // characters used in names and answers.
        stream.setCodec("UTF-8");
        // The time-out columns are left out because markTimeOuts() is not run on these rows.
        writeTidyCsv(gathered.rows, stream, false);
    }
    QJsonObject study;
    // The single quotes make UTC literal text in the date format.
    study.insert(QStringLiteral("generated"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    study.insert(QStringLiteral("sources"), gathered.sources);
    study.insert(QStringLiteral("notes"), gathered.notes);
    study.insert(QStringLiteral("journals"), gathered.journals);
    // With no evaluation file the key is absent, not present with an empty object.
    if (!gathered.evaluation.isEmpty())
        study.insert(QStringLiteral("evaluation"), gathered.evaluation);
    {
        QFile file(studyFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(study).toJson(QJsonDocument::Compact)) < 0) {
            console.error(kCommand, QStringLiteral("%1: %2").arg(studyFile, file.errorString()));
            return KvoxProblems;
        }
    }

    const QString script = reportScriptPath();
    if (!QFileInfo::exists(script)) {
        console.error(kCommand, QStringLiteral("%1 is missing: kvox is not installed whole").arg(script));
        return KvoxProblems;
    }
    // The arguments are passed as a list without a shell, so paths with spaces need no quoting. -I
    // runs Python isolated: PYTHON* variables, the user's site-packages and the script's own
    // folder are ignored, so the script cannot import a module that merely lies beside it.
    QProcess maker;
    maker.setProgram(QStringLiteral(KVOX_PYTHON));
    maker.setArguments({QStringLiteral("-I"), script, QStringLiteral("--study"), studyFile, QStringLiteral("--rows"), rowsFile,
                        QStringLiteral("--lang"), request.lang, QStringLiteral("--catalogue"), reportCataloguePath(),
                        QStringLiteral("--output"), pageFile});
    maker.start();
    if (!maker.waitForStarted()) {
        console.error(kCommand, QStringLiteral("cannot run %1: %2").arg(QStringLiteral(KVOX_PYTHON), maker.errorString()));
        return KvoxProblems;
    }
    // -1 waits without a limit; by default the wait gives up after 30 seconds, with the script
    // perhaps still at work.
    maker.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
        console.error(kCommand, QStringLiteral("the page could not be made:\n%1").arg(QString::fromUtf8(maker.readAllStandardError()).trimmed()));
        return KvoxProblems;
    }

    QFile page(pageFile);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure before
    // that leaves an earlier page of the same name as it was.
    QSaveFile out(request.output);
    if (!page.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(page.readAll()) < 0 || !out.commit()) {
        console.error(kCommand, QStringLiteral("%1: %2").arg(request.output, out.errorString()));
        return KvoxProblems;
    }
    int participants = 0;
    // Only complete runs that were read count. Of one file that is "ok", one "duplicate" and one
    // "ok" with the kind "incomplete", the message names 1 participant.
    for (const QJsonValue& source : qAsConst(gathered.sources)) {
        for (const QJsonValue& file : source.toObject().value(QStringLiteral("files")).toArray())
            participants += file.toObject().value(QStringLiteral("status")).toString() == QLatin1String("ok")
                && !file.toObject().contains(QStringLiteral("kind"));
    }
    console.out() << "Wrote " << request.output << ": " << participants << (participants == 1 ? " participant" : " participants");
    if (gathered.evaluation.isEmpty())
        console.out() << ", no evaluation file among the sources";
    console.out() << ".\n";
    console.out().flush();
    return gathered.problems ? KvoxProblems : KvoxOk;
}
