// kvox report: the numbers on the page against the same numbers worked out here from the
// results files themselves; several sources, the results dialog's zip, French, refusals.
#include "KvoxTestSupport.h"

#include "QuaZIPFacade.h"
#include "RunJournal.h"

#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// The fixture study (tests/tools/data/report-study): five questions, the second judged by a
// script, the fifth without limit; eve's run stops after three questions.
const QMap<unsigned, int> kLimits = {{1, 20}, {2, 15}, {3, 30}, {4, 30}, {5, -1}};

// One answer line of a results file. `position` counts from 1 in the order the participant saw the
// questions; `time` is in whole seconds and negative where none was measured.
struct Answer {
    QString participant;
    unsigned question = 0;
    int position = 0;
    int time = 0;
    bool correct = false;
    QString answer;
    // A time-out needs all three: NoAnswer, a limit, and the limit used up. With question 1's
    // limit of 20, NoAnswer at 20 s is a time-out, NoAnswer at 12 s is an answer given in time.
    bool timedOut() const
    {
        // Question 5 gives -1 here and a question missing from kLimits gives 0; `limit > 0` keeps
        // both from ever counting as timed out.
        const int limit = kLimits.value(question);
        return answer == QLatin1String("NoAnswer") && limit > 0 && time >= limit;
    }
    // Whether the time may enter a median: a time-out would only repeat the limit, and a negative
    // time is no measurement.
    bool timed() const { return time >= 0 && !timedOut(); }
};

// Reads the r_*.csv files in name order, without going through kvox, so that the expected numbers
// do not depend on the code under test. The files must be well formed: a missing line or field
// trips the bounds check of at().
QList<Answer> readFixture(const QString& folder)
{
    QList<Answer> answers;
    for (const QString& name : QDir(folder).entryList({"r_*.csv"}, QDir::Files, QDir::Name)) {
        const QStringList lines = QString::fromUtf8(readFile(folder + '/' + name)).split('\n', Qt::SkipEmptyParts);
        const QStringList order = lines.at(0).mid(QStringLiteral("#Question order:").size()).split(';', Qt::SkipEmptyParts);
        for (const QString& line : lines.mid(2)) {
            const QStringList fields = line.split(';');
            Answer a;
            // Cuts "r_" and ".csv" off the name: "r_ann.csv" has 9 characters, 9 - 6 = 3, which
            // leaves "ann".
            a.participant = name.mid(2, name.size() - 6);
            a.question = fields.at(0).toUInt();
            // Looks the question up as text in the order line: with order 4;5;2;1;3 question 2 has
            // index 2 and so position 3. A question the order line lacks would get 0.
            a.position = order.indexOf(fields.at(0)) + 1;
            a.time = fields.at(1).toInt();
            a.correct = fields.at(2) == QLatin1String("true");
            a.answer = fields.at(3);
            answers.append(a);
        }
    }
    return answers;
}

// Takes its list by value, so sorting leaves the caller's list alone. The list must not be empty,
// as n = 0 would read index -1.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // An even count takes the mean of the two middle values: 2.5 and 7 give 4.75. The elements are
    // doubles, so nothing is cut off.
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Wilson score interval at 95 %.
QPair<double, double> wilson(int k, int n)
{
    // n must be above 0. For k = 3, n = 4: p = 0.75, centre about 0.628, half about 0.327, so the
    // interval is about 0.301 to 0.954. The casts to double keep k / n and the squares out of
    // integer arithmetic.
    const double z = 1.959963984540054, p = double(k) / n;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4.0 * n * n));
    return {centre - half, centre + half};
}

// The cells of the row of table `table` whose attribute data-KEY is value, by class.
QMap<QString, QString> row(const QString& page, const QString& table, const QString& key, const QString& value)
{
    // The search is confined to one table because the same question or participant has rows in
    // several. A table that is not on the page leaves the body empty, and the result is an empty
    // map.
    const int start = page.indexOf(QStringLiteral("<table id=\"%1\">").arg(table));
    const int end = page.indexOf(QStringLiteral("</table>"), start);
    const QString body = start < 0 ? QString() : page.mid(start, end - start);
    // Only the value is escaped, and both arguments go in with one arg() call, so a "%1" inside a
    // value is not replaced. The dot does not match a line break: a row must stand on one line of
    // the page to be found.
    const QRegularExpression tr(QStringLiteral("<tr data-%1=\"%2\">(.*?)</tr>").arg(key, QRegularExpression::escape(value)));
    QMap<QString, QString> cells;
    auto rows = tr.globalMatch(body);
    // An empty map means "no such row"; tests rely on that to show that a participant was left
    // out. If several rows match, the first one counts.
    if (!rows.hasNext())
        return cells;
    const QString cellsText = rows.next().captured(1);
    // Finds only cells whose sole attribute is a class; a plain <td> is passed over. The class is
    // the key, so where two cells of a row share one the later cell replaces the earlier.
    static const QRegularExpression td(QStringLiteral("<td class=\"([^\"]+)\">(.*?)</td>"));
    for (auto it = td.globalMatch(cellsText); it.hasNext();) {
        const auto m = it.next();
        cells.insert(m.captured(1), m.captured(2));
    }
    return cells;
}

// The raw text of a table, for comparing two pages as a whole. It is empty when the table is
// missing, so two pages that both lack it would compare equal; check for emptiness where that
// matters.
QString tableOf(const QString& page, const QString& table)
{
    const int start = page.indexOf(QStringLiteral("<table id=\"%1\">").arg(table));
    return start < 0 ? QString() : page.mid(start, page.indexOf(QStringLiteral("</table>"), start) - start);
}

// The numbers of a cell: "[15.0%, 85.0%]" gives 15 and 85, "7.5 s" gives 7.5.
QList<double> numbers(QString text)
{
    // The comma separates the bounds of an interval. A French decimal comma would be split as
    // well, "50,0" into 50 and 0, so this suits the English page only.
    text.replace(',', ' ');
    QList<double> values;
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    // A text without digits, such as "–" or "?", gives an empty list. Callers read it with
    // value(0), which then gives 0, where at(0) would stop the program.
    for (auto it = number.globalMatch(text); it.hasNext();)
        values.append(it.next().captured(0).toDouble());
    return values;
}

// The tolerance is half a unit of the last decimal compared: 0.05 for percentages, 0.005 for
// seconds.
bool near(double page, double expected, double tolerance)
{
    return std::abs(page - expected) <= tolerance;
}

// A macro and not a function, because QVERIFY2 has to return from the test itself and report the
// line of the caller. `page` and `expected` are each expanded twice, so they must have no side
// effects.
#define COMPARE_NEAR(page, expected, tolerance)                                                                      \
    QVERIFY2(near((page), (expected), (tolerance)), qPrintable(QStringLiteral("%1 on the page, %2 expected").arg(page).arg(expected)))

} // namespace

// Qt Test runs each private slot as a test of its own, with init() before it and, for refusals(),
// once per row of refusals_data(). Most tests build their sources below _dir, get a page from
// report() and compare its tables with numbers counted here or with the page of the untouched
// fixture.
class tst_KvoxReport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void numbersMatchTheResults();
    void severalSourcesGiveTheSamePage();
    void theResultsZipAlone();
    void sameRunTwiceAndTwoRunsOfOneName();
    void frenchPage();
    void refusals_data();
    void refusals();
    void damagedFileIsNamedAndLeftOut();
    void outsideTextIsEscaped();
    void laterColumnsAreUsedWherePresent();
    void groupOrderWhenOrdersDiffer();
    void unfinishedRunsAreListedApart();

private:
    QString report(const QStringList& sources, const QStringList& options = {});
    QString fixture() const { return testData("report-study"); }
    QString path(const QString& name) const { return _dir->filePath(name); }
    // Scratch folder of the current test; the pages and all changed copies of the fixture go here,
    // never into the fixture itself.
    std::unique_ptr<QTemporaryDir> _dir;
    // Outcome of the latest report() call. A second call overwrites it, so status and messages
    // have to be checked before the next page is made, even one made inside a comparison.
    KvoxRun _run;
};

void tst_KvoxReport::init()
{
    // Replacing the pointer deletes the previous folder with its files, so several tests can use
    // names such as "study" without meeting each other's leftovers.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
}

QString tst_KvoxReport::report(const QStringList& sources, const QStringList& options)
{
    // The hash of sources and options gives each combination its own file, so one test can make
    // several pages side by side. The same combination again writes to the same file.
    const QString page = path(QStringLiteral("report-%1.html").arg(qHash(sources.join('|') + options.join('|'))));
    _run = kvox(QStringList{"report"} + options + sources + QStringList{"-o", page});
    return QString::fromUtf8(readFile(page));
}

void tst_KvoxReport::numbersMatchTheResults()
{
    const QString page = report({fixture()});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    QVERIFY(_run.out.startsWith("Wrote "));

    const QList<Answer> all = readFixture(fixture() + "/results");
    // A participant with fewer answers than the study has questions is incomplete. eve's three
    // answers would add her three times, hence the contains() test.
    QStringList incomplete;
    for (const Answer& a : all) {
        int answered = 0;
        for (const Answer& b : all)
            answered += b.participant == a.participant;
        if (answered < kLimits.size() && !incomplete.contains(a.participant))
            incomplete << a.participant;
    }
    QCOMPARE(incomplete, QStringList{"eve"});
    QList<Answer> used;
    // From here on the expected numbers rest on complete runs alone, as those on the page must.
    std::copy_if(all.begin(), all.end(), std::back_inserter(used), [&](const Answer& a) { return !incomplete.contains(a.participant); });

    // For each question, counts the answers again and compares accuracy, interval, median time and
    // time-outs with the cells of the two question tables.
    for (unsigned q : kLimits.keys()) {
        QList<Answer> of;
        std::copy_if(used.begin(), used.end(), std::back_inserter(of), [&](const Answer& a) { return a.question == q; });
        const int n = of.size();
        const int k = std::count_if(of.begin(), of.end(), [](const Answer& a) { return a.correct; });
        const auto accuracy = row(page, "questions-accuracy", "question", QString::number(q));
        QCOMPARE(accuracy.value("n").toInt(), n);
        QCOMPARE(accuracy.value("k").toInt(), k);
        COMPARE_NEAR(numbers(accuracy.value("acc")).value(0), 100.0 * k / n, 0.05);
        // Checked for two bounds first, since at() below needs both.
        const QList<double> interval = numbers(accuracy.value("ci"));
        QCOMPARE(interval.size(), 2);
        COMPARE_NEAR(interval.at(0), 100 * wilson(k, n).first, 0.05);
        COMPARE_NEAR(interval.at(1), 100 * wilson(k, n).second, 0.05);

        // Time-outs are counted apart and do not enter the median. For question 5, which has no
        // limit, no time remains and the page shows a dash.
        QList<double> times;
        int timeouts = 0;
        for (const Answer& a : of) {
            if (a.timed())
                times << a.time;
            timeouts += a.timedOut();
        }
        const auto time = row(page, "questions-time", "question", QString::number(q));
        QCOMPARE(time.value("n").toInt(), times.size());
        QCOMPARE(time.value("timeouts").toInt(), timeouts);
        if (times.isEmpty())
            QCOMPARE(time.value("median"), QStringLiteral("–"));
        else
            COMPARE_NEAR(numbers(time.value("median")).value(0), median(times), 0.005);
    }
    // The fixture holds what the page must tell apart: time-outs on a choice and on the script
    // question, a NoAnswer given in time, a question without limit.
    QCOMPARE(row(page, "questions-time", "question", "1").value("timeouts"), QStringLiteral("1"));
    QCOMPARE(row(page, "questions-time", "question", "2").value("timeouts"), QStringLiteral("1"));
    QCOMPARE(row(page, "questions-time", "question", "5").value("n"), QStringLiteral("0"));
    QVERIFY(page.contains("<tr data-question=\"1\"><td>1</td><td class=\"text\">no answer chosen</td><td class=\"count\">1</td>"));

    // The script question: judged right, judged wrong, no judgement, time-out.
    const auto script = row(page, "questions-scripts", "question", "2");
    // Each answer falls into exactly one of four counts: "Python" marks a judgement by the script,
    // right or wrong; the rest are time-outs or answers without a judgement.
    int right = 0, wrong = 0, none = 0, out = 0;
    for (const Answer& a : used) {
        if (a.question != 2)
            continue;
        right += a.answer == "Python" && a.correct;
        wrong += a.answer == "Python" && !a.correct;
        out += a.timedOut();
        none += a.answer != "Python" && !a.timedOut();
    }
    QCOMPARE(script.value("right").toInt(), right);
    QCOMPARE(script.value("wrong").toInt(), wrong);
    QCOMPARE(script.value("none").toInt(), none);
    QCOMPARE(script.value("timeouts").toInt(), out);
    // The share is taken of all four counts, so a missing judgement and a time-out lower it just
    // as a wrong answer does.
    COMPARE_NEAR(numbers(script.value("share")).value(0), 100.0 * right / (right + wrong + none + out), 0.05);

    // The same numbers by participant, over all questions of a run.
    for (const QString& name : {"ann", "bob", "cem", "dan"}) {
        QList<double> times;
        int n = 0, k = 0, timeouts = 0;
        for (const Answer& a : used) {
            if (a.participant != name)
                continue;
            ++n;
            k += a.correct;
            timeouts += a.timedOut();
            if (a.timed())
                times << a.time;
        }
        const auto person = row(page, "participants", "participant", name);
        QCOMPARE(person.value("n").toInt(), n);
        COMPARE_NEAR(numbers(person.value("acc")).value(0), 100.0 * k / n, 0.05);
        COMPARE_NEAR(numbers(person.value("median")).value(0), median(times), 0.005);
        QCOMPARE(person.value("timeouts").toInt(), timeouts);
    }
    // An incomplete run must be missing from the main table and stand in the one for incomplete
    // runs, with answered and total questions.
    QVERIFY(row(page, "participants", "participant", "eve").isEmpty());
    const auto eve = row(page, "incomplete", "participant", "eve");
    QCOMPARE(eve.value("answered"), QStringLiteral("3 / 5"));

    // The same numbers by place in the order. median() needs a timed answer at every position, so
    // the fixture must not put question 5, which has no times, at the same position for everyone.
    for (int position = 1; position <= 5; ++position) {
        int n = 0, k = 0;
        QList<double> times;
        for (const Answer& a : used) {
            if (a.position != position)
                continue;
            ++n;
            k += a.correct;
            if (a.timed())
                times << a.time;
        }
        const auto place = row(page, "order", "position", QString::number(position));
        QCOMPARE(place.value("n").toInt(), n);
        COMPARE_NEAR(numbers(place.value("acc")).value(0), 100.0 * k / n, 0.05);
        COMPARE_NEAR(numbers(place.value("ci")).value(0), 100 * wilson(k, n).first, 0.05);
        COMPARE_NEAR(numbers(place.value("median")).value(0), median(times), 0.005);
    }

    // The study itself, and one figure per part.
    QVERIFY(page.contains(QStringLiteral("a break of 10\u00a0s after every 2 questions")));
    QVERIFY(page.contains("group 1: questions 1, 2, 3; group 2: questions 4, 5"));
    // Each figure is recognised by the reference to its title's id, so the test does not depend on
    // how it is drawn.
    for (const char* figure : {"fig-accuracy", "fig-times", "fig-answers", "fig-scripts", "fig-participants", "fig-order"})
        QVERIFY2(page.contains(QStringLiteral("aria-labelledby=\"%1-title\"").arg(figure)), figure);
}

void tst_KvoxReport::severalSourcesGiveTheSamePage()
{
    // Machine one holds the study and three runs; machine two's results came as the results
    // dialog's zip of its results folder.
    const QString one = path("one");
    QVERIFY(copyTree(fixture(), one));
    // Leaves ann, bob and cem on machine one; dan and eve go into the zip below, so that no run is
    // in both sources.
    QVERIFY(QFile::remove(one + "/results/r_dan.csv") && QFile::remove(one + "/results/r_eve.csv"));
    QCOMPARE(kvox({"pack", one, path("one.kvox")}).status, 0);
    const QString two = path("two-results");
    QVERIFY(QDir().mkpath(two));
    for (const char* name : {"r_dan.csv", "r_eve.csv"})
        QVERIFY(QFile::copy(fixture() + "/results/" + name, two + '/' + name));
    QVERIFY(QuaZIPFacade::zipDir(two, path("two.zip"), nullptr));

    const QString whole = report({fixture()});
    const QString joined = report({path("one.kvox"), path("two.zip")});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    for (const char* table : {"questions", "questions-accuracy", "questions-time", "questions-answers", "questions-scripts",
                              "participants", "incomplete", "order"}) {
        // Two missing tables would compare equal, so the table must exist before the comparison
        // says anything.
        QVERIFY(!tableOf(whole, table).isEmpty());
        QCOMPARE(tableOf(joined, table), tableOf(whole, table));
    }
    const QString sources = tableOf(joined, "sources");
    // Each file is listed with its source and its path inside it. The archive keeps the results
    // folder; the zip was made of that folder's contents, so its files stand at the top.
    QVERIFY(sources.contains(path("one.kvox") + "</td><td class=\"text\">/results/r_ann.csv"));
    QVERIFY(sources.contains(path("two.zip") + "</td><td class=\"text\">/r_dan.csv"));
}

void tst_KvoxReport::theResultsZipAlone()
{
    QVERIFY(QuaZIPFacade::zipDir(fixture() + "/results", path("results.zip"), nullptr));
    const QString page = report({path("results.zip")});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    // eve is counted here although her run is incomplete.
    QVERIFY(_run.out.contains("5 participants, no evaluation file among the sources"));
    QVERIFY(page.contains("none among the sources: question texts, limits and time-outs are unknown"));
    // Right and wrong are in the results files; time-outs need the limits.
    QCOMPARE(tableOf(page, "questions-accuracy"), tableOf(report({fixture()}), "questions-accuracy"));
    // Without limits a time-out cannot be told from a NoAnswer given in time, so the page has to
    // show "?" and not 0.
    QCOMPARE(row(page, "questions-time", "question", "1").value("timeouts"), QStringLiteral("?"));
    // The total of 5 has to come from the results files themselves, as no evaluation file is among
    // the sources.
    QCOMPARE(row(page, "incomplete", "participant", "eve").value("answered"), QStringLiteral("3 / 5"));
}

void tst_KvoxReport::sameRunTwiceAndTwoRunsOfOneName()
{
    // First case: the zip repeats files the study folder already holds. Each must count once, so
    // the participants table stays as it was.
    QVERIFY(QuaZIPFacade::zipDir(fixture() + "/results", path("all.zip"), nullptr));
    const QString twice = report({fixture(), path("all.zip")});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    QCOMPARE(tableOf(twice, "participants"), tableOf(report({fixture()}), "participants"));
    // One note for each of the five results files in the zip.
    QCOMPARE(tableOf(twice, "sources").count("left out: the same file came from an earlier source"), 5);

    const QString other = path("other");
    // Second case: a file of the same name with other content is another person's run. All five
    // answers are right, which gives k = 5 below.
    QVERIFY(writeFile(other + "/r_ann.csv", "#Question order:1;2;3;4;5;\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                            "1;2;true;Medici\n2;3;true;Python\n3;4;true;Yes\n4;5;true;3\n5;-1;true;x\n"));
    QVERIFY(QuaZIPFacade::zipDir(other, path("other.zip"), nullptr));
    const QString page = report({fixture(), path("other.zip")});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    // The later run gets the name of its source added; the earlier keeps the plain name.
    const auto second = row(page, "participants", "participant", "ann (other.zip)");
    QCOMPARE(second.value("k"), QStringLiteral("5"));
    QVERIFY(!row(page, "participants", "participant", "ann").isEmpty());
    QVERIFY(page.contains("Two different results files are named r_ann.csv"));
}

void tst_KvoxReport::frenchPage()
{
    const QString page = report({fixture()}, {"--lang", "fr"});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    QVERIFY(page.contains("<html lang=\"fr\">"));
    QVERIFY(page.contains(QStringLiteral("Résultats de l&#x27;étude")));
    QVERIFY(page.contains(QStringLiteral("une pause de 10\u00a0s toutes les 2 questions")));
    // Compared as text: the decimal comma and the no-break space before the percent sign are part
    // of what is tested, and numbers() would split the value.
    QCOMPARE(row(page, "questions-accuracy", "question", "1").value("acc"), QStringLiteral("50,0\u00a0%"));
    QVERIFY(!page.contains("Share of right answers"));

    // Every text of the page maker has its French, with the same placeholders.
    QProcess check;
    check.start(KVOX_PYTHON, {KORVO_BINARY_DIR "/share/kvox/kvox_report.py", "--check-catalogue", "--catalogue",
                              KORVO_BINARY_DIR "/share/kvox/kvox_report_fr.ts"});
    QVERIFY(check.waitForFinished(60000));
    // A clean check prints nothing. The output is compared before the exit code so that a failure
    // shows what the check said.
    QCOMPARE(QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError()), QString());
    QCOMPARE(check.exitCode(), 0);
}

void tst_KvoxReport::refusals_data()
{
    // Qt Test calls this before init(), so _dir does not yet belong to the test. The rows
    // therefore carry a bare "x.html", which refusals() turns into a path. Status 2 stands for a
    // faulty command line, 1 for a source that cannot be found.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QString study = testData("report-study");
    QTest::newRow("no page named") << QStringList{"report", study} << 2 << "kvox report: -o FILE is required";
    QTest::newRow("unknown language") << QStringList{"report", "--lang", "de", study, "-o", "x.html"} << 2
                                      << "kvox report: unknown language de (en or fr)";
    QTest::newRow("no study") << QStringList{"report", "-o", "x.html"} << 2 << "kvox report: missing arguments";
    QTest::newRow("missing source") << QStringList{"report", study, "nowhere.kvox", "-o", "x.html"} << 1
                                    << "kvox report: nowhere.kvox: no such file or folder";
}

void tst_KvoxReport::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    // The row without -o has no "x.html"; indexOf() then gives -1 and the arguments stay as they
    // are.
    const int output = arguments.indexOf("x.html");
    if (output >= 0)
        arguments[output] = path("x.html");
    const KvoxRun run = kvox(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    // A refused call must not leave a page behind.
    QVERIFY(!QFileInfo::exists(path("x.html")));
}

void tst_KvoxReport::damagedFileIsNamedAndLeftOut()
{
    const QString study = path("study");
    QVERIFY(copyTree(fixture(), study));
    QVERIFY(writeFile(study + "/results/r_zed.csv", "participant;answer\nzed;A\n"));
    const QString page = report({study});
    // The status reports the damaged file, but the page is still made from the others; the
    // accuracy table below must equal that of the untouched fixture.
    QCOMPARE(_run.status, 1);
    QVERIFY2(_run.err.contains(study + "/results/r_zed.csv:1: not a results file"), qPrintable(_run.err));
    QVERIFY(tableOf(page, "sources").contains("left out: " + study + "/results/r_zed.csv:1: not a results file"));
    QVERIFY(row(page, "participants", "participant", "zed").isEmpty());
    QCOMPARE(tableOf(page, "questions-accuracy"), tableOf(report({fixture()}), "questions-accuracy"));
}

void tst_KvoxReport::outsideTextIsEscaped()
{
    // Names and texts come from the participants and the study: shown, never run.
    const QString study = path("study");
    QVERIFY(copyTree(fixture(), study));
    // The participant's name is taken from the file name, so this brings markup onto the page. The
    // file system must allow < and > in names.
    QVERIFY(QFile::rename(study + "/results/r_ann.csv", study + "/results/r_<img src=x onerror=alert(1)>.csv"));
    const QString page = report({study});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    // The tag must not appear unescaped anywhere on the page, in whichever table or figure the
    // name is shown.
    QVERIFY(!page.contains("<img"));
    QVERIFY(page.contains("&lt;img src=x onerror=alert(1)&gt;"));
    QVERIFY(page.contains("which is the shortest path (x &lt;-&gt; y)?"));
}

void tst_KvoxReport::laterColumnsAreUsedWherePresent()
{
    // Tables of later versions of kvox results: a time-out column, an empty time where there is
    // no measured duration, the interaction log's milliseconds, the design slot.
    const QString study = path("study.json");
    // The study goes to the page maker directly as JSON, without kvox in between. Question 1 has a
    // limit of 30 s, question 2 has none.
    QVERIFY(writeFile(study, R"({"generated": "now", "sources": [], "notes": [], "evaluation": {"source": "e",
        "configuration": {"answerduration": 30, "breakevery": 5, "breaktime": 10, "showRemainingQuestionTime": false},
        "training": [], "groups": [[
          {"id": 1, "type": "Standard", "duration": 30, "text": "a", "valid": "A", "answers": ["A", "B"]},
          {"id": 2, "type": "Standard", "duration": -1, "text": "b", "valid": "A", "answers": ["A", "B"]}]]}})"));
    const QString rows = path("rows.csv");
    // Time and answer_ms differ on purpose: p1's first answer has 3 s but 2500 ms, so the median
    // shows which one was used. p3's second answer has neither.
    QVERIFY(writeFile(rows, "participant,question,position,time,correct,answer,timed_out,slot,answer_ms\n"
                            "p1,1,1,3,true,A,false,1,2500\n"
                            "p1,2,2,,true,A,false,1,40250\n"
                            "p2,1,2,12,false,NoAnswer,true,2,\n"
                            "p2,2,1,,false,B,false,2,1000\n"
                            "p3,1,1,7,true,A,false,1,7000\n"
                            "p3,2,2,,false,NoAnswer,false,1,\n"));
    const QString page = path("later.html");
    QProcess maker;
    maker.start(KVOX_PYTHON, {KORVO_BINARY_DIR "/share/kvox/kvox_report.py", "--study", study, "--rows", rows, "--output", page});
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    const QString html = QString::fromUtf8(readFile(page));

    // timed_out decides, not the limit: p2's twelve seconds of a thirty-second limit ran out.
    QCOMPARE(row(html, "questions-time", "question", "1").value("timeouts"), QStringLiteral("1"));
    // Milliseconds where the log has them; a question without limit gets times that way.
    COMPARE_NEAR(numbers(row(html, "questions-time", "question", "1").value("median")).value(0), (2.5 + 7.0) / 2, 0.005);
    // p1 and p2 have milliseconds for question 2, p3 has not and is left out of the count.
    QCOMPARE(row(html, "questions-time", "question", "2").value("n"), QStringLiteral("2"));
    COMPARE_NEAR(numbers(row(html, "questions-time", "question", "2").value("median")).value(0), (1.0 + 40.25) / 2, 0.005);
    QVERIFY(html.contains("Times come from the interaction log, in milliseconds."));

    // Per design slot: slot 1 holds p1 and p3 (3 right of 4), slot 2 p2 (0 of 2).
    const auto one = row(html, "slots", "slot", "1");
    QCOMPARE(one.value("n"), QStringLiteral("4"));
    COMPARE_NEAR(numbers(one.value("acc")).value(0), 75.0, 0.05);
    COMPARE_NEAR(numbers(one.value("ci")).value(0), 100 * wilson(3, 4).first, 0.05);
    COMPARE_NEAR(numbers(row(html, "slots", "slot", "2").value("acc")).value(0), 0.0, 0.05);
    QVERIFY(html.contains("aria-labelledby=\"fig-slots-title\""));
}

void tst_KvoxReport::groupOrderWhenOrdersDiffer()
{
    // The untouched fixture is the counter-check: with one group order for all, the page says so.
    QVERIFY2(report({fixture()}).contains("The groups came in the same order for every participant"), qPrintable(_run.err));

    // ann and cem had the second group first, as a design would give it.
    const QString study = path("study");
    QVERIFY(copyTree(fixture(), study));
    for (const char* name : {"ann", "cem"}) {
        const QString file = study + QStringLiteral("/results/r_%1.csv").arg(name);
        QByteArray content = readFile(file);
        // Replaces only the order line; mid() keeps the line break and all answers. The positions
        // change, the answers stay the same, and questions 4 and 5 now come first.
        content = "#Question order:4;5;2;1;3;" + content.mid(content.indexOf('\n'));
        QVERIFY(writeFile(file, content));
    }
    const QString page = report({study});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    QVERIFY(page.contains("aria-labelledby=\"fig-group-order-title\""));

    const QList<Answer> answers = readFixture(study + "/results");
    // Matches the fixture's groups: questions 1 to 3, then 4 and 5.
    auto groupOf = [](unsigned q) { return q <= 3 ? 1 : 2; };
    for (int group = 1; group <= 2; ++group) {
        for (int place = 1; place <= 2; ++place) {
            int n = 0, k = 0;
            for (const Answer& a : answers) {
                if (a.participant == "eve" || groupOf(a.question) != group)
                    continue;
                const bool secondFirst = a.participant == "ann" || a.participant == "cem";
                // `==` binds before `?:`. For ann group 2 gives true == true, so place 1, and
                // group 1 gives place 2; for bob group 1 gives false == false, so place 1. Answers
                // belonging to the other place are skipped.
                if ((group == 2) == secondFirst ? place != 1 : place != 2)
                    continue;
                ++n;
                k += a.correct;
            }
            // row() puts the value between quotes, so this one closes the first attribute and
            // opens a second: data-group="1" data-place="2". Both are needed, as each group has a
            // row for either place.
            const auto cells = row(page, "group-order", "group", QStringLiteral("%1\" data-place=\"%2").arg(group).arg(place));
            QCOMPARE(cells.value("n").toInt(), n);
            COMPARE_NEAR(numbers(cells.value("acc")).value(0), 100.0 * k / n, 0.05);
        }
    }
}

void tst_KvoxReport::unfinishedRunsAreListedApart()
{
    // eve's partial run was stored from its journal; fay's run is still in its journal.
    const QString study = path("study");
    QVERIFY(copyTree(fixture(), study));
    const QByteArray eve = readFile(study + "/results/r_eve.csv");
    QVERIFY(QFile::remove(study + "/results/r_eve.csv"));
    // A line about the run comes before the usual content, and the file name carries the start
    // time, which appears on the page as part of the name.
    QVERIFY(writeFile(study + "/incomplete/r_eve-20261220-101500.csv",
                      "#Incomplete run of eve, started 2026-12-20T10:15:00: 3 evaluation question(s) answered\n" + eve));
    const QString archive = path("study.kvox");
    QCOMPARE(kvox({"pack", study, archive}).status, 0);
    RunJournal::Header header;
    // The journal names the very archive that is reported on below, so fay's run can be matched to
    // this study.
    header.archive = archive;
    header.user = "fay";
    header.order = "#Question order:1;2;3;4;5;";
    header.started = QDateTime(QDate(2026, 12, 20), QTime(11, 30), Qt::UTC);
    QString error;
    {
        // The journal object lives only in this block, so it is gone before the report runs; what
        // it wrote has to remain for fay to be found.
        std::unique_ptr<RunJournal> journal = RunJournal::create(header, &error);
        QVERIFY2(journal, qPrintable(error));
        // Three entries, but only the last two carry a results line, and the page has to say 2 /
        // 5: the first entry must not count as an answered question.
        QVERIFY(journal->append({1, 0, true, 20, 5000, QString()}, &error));
        QVERIFY(journal->append({2, 1, false, 12, 8000, "1;8;true;Medici"}, &error));
        QVERIFY(journal->append({3, 2, false, 9, 6000, "2;6;false;Python"}, &error));
    }

    const QString page = report({archive});
    QVERIFY2(_run.status == 0, qPrintable(_run.err));
    // ann, bob, cem and dan; neither eve's stored run nor fay's open one is counted.
    QVERIFY(_run.out.contains("4 participants"));
    const auto stored = row(page, "incomplete", "participant", "eve (20261220-101500)");
    QCOMPARE(stored.value("answered"), QStringLiteral("3 / 5"));
    QVERIFY(tableOf(page, "incomplete").contains("stored as incomplete"));
    const auto waiting = row(page, "incomplete", "participant", "fay (started 2026-12-20 11:30)");
    QCOMPARE(waiting.value("answered"), QStringLiteral("2 / 5"));
    // The journal is expected in the test's own folder, beside the archive, written with the
    // platform's separators.
    QVERIFY(tableOf(page, "incomplete").contains("in its journal " + QDir::toNativeSeparators(path(""))));
    QVERIFY(row(page, "participants", "participant", "eve (20261220-101500)").isEmpty());
    // Unfinished runs must not touch the results: eve is left out on both pages, and fay adds
    // nothing.
    QCOMPARE(tableOf(page, "questions-accuracy"), tableOf(report({fixture()}), "questions-accuracy"));
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(tst_KvoxReport)
#include "tst_kvoxreport.moc"
