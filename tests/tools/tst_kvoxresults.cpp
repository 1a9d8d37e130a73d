// kvox results: participants' results files read back into one tidy table and a summary.
#include "KvoxTestSupport.h"
#include "Results.h"

#include <QTemporaryDir>
#include <QtTest>

// Two levels are covered. Some slots hand bytes or rows built in memory to the parser, the summary
// and the CSV writer; the others run the kvox command on studies in temporary folders and compare
// its exit status, both output streams and the CSV it leaves.
class tst_KvoxResults : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs a slot with the one of the same name plus _data: the table is filled first,
    // then the test runs once per row, and QFETCH must ask for a column by the name and type it
    // was added with.
    void parsesResultsFiles_data();
    void parsesResultsFiles();
    void refusesOtherFiles_data();
    void refusesOtherFiles();
    void summaryMedianAndShare();
    void twoParticipants();
    void damagedFileIsLeftOutAndReported();
    void timesThatAreNotDurations_data();
    void timesThatAreNotDurations();
    void severalSourcesAndTheResultsZip();
    void sourceWithoutResultsFails();
    void studyLimitsTellTimeOutsFromFailedScripts();
    void interactionLogColumns();
};

void tst_KvoxResults::parsesResultsFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("rows"); // question|position|time|correct|answer

    // The order line lists questions as they were shown, so "2;1;" puts question 2 at position 1
    // and question 1 at position 2, whatever the order of the answer lines below.
    const QByteArray head = "#Question order:2;1;\n#Question ID;Answer time;Answer correct?;Answer chosen\n";
    QTest::newRow("plain") << head + "1;6;true;Answer 1\n2;16;false;NoAnswer\n"
                           << QStringList{"1|2|6|true|Answer 1", "2|1|16|false|NoAnswer"};
    // Just the first three semicolons separate fields: "1;3;false;a;b;c" gives question 1, time 3,
    // false, and the rest of the line, "a;b;c", as the answer.
    QTest::newRow("answer holding semicolons") << head + "1;3;false;a;b;c\n"
                                               << QStringList{"1|2|3|false|a;b;c"};
    // "second" is not a results line of its own, so it belongs to the answer before it, line break
    // included; "2;1;false;x" does parse and starts the next row.
    QTest::newRow("answer holding a line break") << head + "1;3;true;first\nsecond\n2;1;false;x\n"
                                                 << QStringList{"1|2|3|true|first\nsecond", "2|1|1|false|x"};
    // The parser keeps -1 as it stands; leaving such a time out of the CSV and the median is
    // decided later, by measured().
    QTest::newRow("no time limit") << head + "1;-1;true;Python\n" << QStringList{"1|2|-1|true|Python"};
    // Question 7 is not in "2;1;": its row is kept with position 0 instead of the file being
    // refused.
    QTest::newRow("question missing from the order") << head + "7;2;true;A\n" << QStringList{"7|0|2|true|A"};
    // replace() changes the array it is called on, hence the copy of the const head. The carriage
    // return must not end up in the last field, the answer.
    QTest::newRow("windows line ends") << QByteArray(head).replace("\n", "\r\n") + "1;6;true;A\r\n"
                                       << QStringList{"1|2|6|true|A"};
    // Both head lines with nothing after them make a valid file: parsing succeeds with no rows,
    // unlike the file of no bytes at all in refusesOtherFiles.
    QTest::newRow("no evaluation question") << QByteArray("#Question order:\n#Question ID;Answer time;Answer correct?;Answer chosen\n")
                                            << QStringList();
}

void tst_KvoxResults::parsesResultsFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, rows);
    QList<ResultRow> parsed;
    QString error;
    QVERIFY2(parseResultsFile("ann", content, "r_ann.csv", &parsed, &error), qPrintable(error));
    QStringList texts;
    for (const ResultRow& row : parsed) {
        QCOMPARE(row.participant, QStringLiteral("ann"));
        // The last two values go in with one arg() call, so a percent sign followed by a digit in
        // an answer is not taken for a place still to be filled.
        texts << QStringLiteral("%1|%2|%3|%4|%5").arg(row.question).arg(row.position).arg(row.time)
                     .arg(row.correct ? "true" : "false", row.answer);
    }
    QCOMPARE(texts, rows);
}

void tst_KvoxResults::refusesOtherFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    // Each expected message begins with the file name as the caller gave it and the line of the
    // fault, counted from 1.
    QTest::newRow("empty") << QByteArray() << "r_x.csv:1: not a results file";
    QTest::newRow("tidy csv") << QByteArray("participant,question\n") << "r_x.csv:1: not a results file";
    QTest::newRow("no header") << QByteArray("#Question order:1;\n1;2;true;A\n") << "r_x.csv:2: not a results file";
    QTest::newRow("bad order") << QByteArray("#Question order:1;x;\n") << "r_x.csv:1: x in the question order";
    // "two" is no time, and as the first line after the head it has no earlier answer to continue,
    // as "second" does in the line break case above.
    QTest::newRow("bad first line")
        << QByteArray("#Question order:1;\n#Question ID;Answer time;Answer correct?;Answer chosen\n1;two;true;A\n")
        << "r_x.csv:3: not a results line";
}

void tst_KvoxResults::refusesOtherFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QList<ResultRow> rows;
    QString message;
    QVERIFY(!parseResultsFile("x", content, "r_x.csv", &rows, &message));
    // The start of the message is what counts here; the parser may add details after it.
    QVERIFY2(message.startsWith(error), qPrintable(message));
    // A refused file must add nothing to the list. runResults gathers several files in one list
    // and simply goes on after a failure, so rows left behind would reach the table.
    QVERIFY(rows.isEmpty());
}

void tst_KvoxResults::summaryMedianAndShare()
{
    QList<ResultRow> rows;
    // Answers under 10 s are made the correct ones: 4 and 6 are, 10 and 30 are not, which gives
    // the 2 correct of 4 checked below.
    for (int t : {4, 10, 6, 30})
        rows.append({"p", 1, 1, t, t < 10, "A"});
    rows.append({"p", 2, 2, -1, true, "B"}); // no limit: no time to take the median of
    const QList<QuestionSummary> summary = summarise(rows);
    QCOMPARE(summary.size(), 2);
    QCOMPARE(summary[0].question, 1u);
    QCOMPARE(summary[0].participants, 4);
    QCOMPARE(summary[0].correct, 2);
    // Sorted, the times are 4, 6, 10, 30; with an even count the median is the mean of the middle
    // two, (6 + 10) / 2 = 8.
    QCOMPARE(summary[0].medianTime, 8.0);
    // The question still has its summary entry, but without a time, since its one row holds -1.
    QVERIFY(!summary[1].hasTime);
}

void tst_KvoxResults::twoParticipants()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("study.kvox");
    QCOMPARE(kvox({"pack", testData("results-study"), archive}).status, 0);
    const QString csv = dir.filePath("all.csv");
    const KvoxRun run = kvox({"results", archive, "-o", csv});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // ann ran out of time on question 3: no duration of hers there.
    QCOMPARE(QString::fromUtf8(readFile(csv)),
             QStringLiteral("participant,question,position,time,correct,answer,slot,group_position,answer_ms,"
                            "first_input_ms,camera_changes,selection_changes,answer_changes,timed_out,origin\n"
                            "ann,1,2,6,true,Medici,,,,,,,,false,%1\n"
                            "ann,2,3,12,false,Python,,,,,,,,false,%1\n"
                            "ann,3,1,,false,NoAnswer,,,,,,,,true,%1\n"
                            "bob,1,1,9,false,Strozzi; the bankers,,,,,,,,false,%1\n"
                            "bob,2,2,30,true,Python,,,,,,,,false,%1\n"
                            "bob,3,3,4,true,No,,,,,,,,false,%1\n").arg(archive));
    // Question 1 has the times 6 and 9, median 7.5; question 2 has 12 and 30, median 21. On
    // question 3 ann timed out, so bob's 4 stands alone, yet she still counts among the 2
    // participants and in the share.
    QCOMPARE(run.out, QStringLiteral("2 participants: ann, bob\n"
                                     "question  participants    correct  median time (s)\n"
                                     "1                    2  1/2 (50%)              7.5\n"
                                     "2                    2  1/2 (50%)               21\n"
                                     "3                    2  1/2 (50%)                4\n"));

    // Without -o the table goes to standard output and the summary out of its way.
    const KvoxRun piped = kvox({"results", archive});
    QCOMPARE(piped.status, 0);
    QCOMPARE(piped.out, QString::fromUtf8(readFile(csv)));
    QVERIFY(piped.err.startsWith("2 participants"));
}

void tst_KvoxResults::damagedFileIsLeftOutAndReported()
{
    QTemporaryDir dir;
    const QString study = dir.filePath("study");
    QVERIFY(copyTree(testData("results-study"), study));
    QVERIFY(writeFile(study + "/results/r_carl.csv", "participant;answer\ncarl;A\n"));
    const QString csv = dir.filePath("all.csv");
    const KvoxRun run = kvox({"results", study, "-o", csv});
    // The status tells of the refused file even though the table and summary of the others are
    // written as usual.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(study + "/results/r_carl.csv:1: not a results file"), qPrintable(run.err));
    const QString table = QString::fromUtf8(readFile(csv));
    QCOMPARE(table.count('\n'), 7); // header and the six rows of ann and bob
    QVERIFY(!table.contains("carl"));
    // A participant is listed once the file has parsed, so carl is missing from the summary as
    // well as from the table.
    QVERIFY(run.out.startsWith("2 participants: ann, bob\n"));
}

void tst_KvoxResults::timesThatAreNotDurations_data()
{
    QTest::addColumn<int>("time");
    QTest::addColumn<bool>("correct");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("limit"); // 0: the limits are not known
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("measured");

    QTest::newRow("answered in time") << 6 << true << "A" << 16 << false << true;
    QTest::newRow("wrong answer in time") << 6 << false << "B" << 16 << false << true;
    QTest::newRow("ran out of time") << 16 << false << "NoAnswer" << 16 << true << false;
    // NoAnswer after 9 s of 16 cannot be a time-out: the script ended early, and 9 s is a real
    // duration.
    QTest::newRow("script failed before the limit") << 9 << false << "NoAnswer" << 16 << false << true;
    // With no limit to compare 16 with, the NoAnswer is taken for a time-out.
    QTest::newRow("ran out, limits unknown") << 16 << false << "NoAnswer" << 0 << true << false;
    QTest::newRow("no limit") << -1 << true << "A" << -1 << false << false;
    // A time of -1 is neither a time-out nor a duration, whatever the answer was.
    QTest::newRow("no limit, script failed") << -1 << false << "NoAnswer" << -1 << false << false;
}

void tst_KvoxResults::timesThatAreNotDurations()
{
    QFETCH(int, time);
    QFETCH(bool, correct);
    QFETCH(QString, answer);
    QFETCH(int, limit);
    QFETCH(bool, timedOut);
    QFETCH(bool, measured);

    QList<ResultRow> rows{{"p", 1, 1, time, correct, answer}};
    const QMap<unsigned int, int> limits{{1u, limit}};
    // A null pointer is how runResults says that the limits are unknown; a limit of 0 in the table
    // stands for that here.
    markTimeOuts(rows, limit ? &limits : nullptr);
    QCOMPARE(rows.first().timedOut, timedOut);
    QCOMPARE(rows.first().measured(), measured);
    const QList<QuestionSummary> summary = summarise(rows);
    // There is one row, so the question has a median exactly when that row is measured.
    QCOMPARE(summary.first().hasTime, measured);

    QString text;
    QTextStream out(&text);
    writeTidyCsv(rows, out);
    // Section 1 is the first line after the header. Splitting at commas works because no answer in
    // the table holds one; field 3 is the time and field 13 is timed_out.
    const QStringList fields = text.section('\n', 1, 1).split(',');
    // A time that is no duration leaves an empty field, so that neither -1 nor the limit is read
    // as seconds used.
    QCOMPARE(fields.at(3), measured ? QString::number(time) : QString());
    QCOMPARE(fields.at(13), QString(timedOut ? "true" : "false"));
}

// A study run on two machines: one archive, and the zip the other machine's results dialog saved
// (r_NAME.csv at its top).
void tst_KvoxResults::severalSourcesAndTheResultsZip()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("lab-1.kvox");
    QCOMPARE(kvox({"pack", testData("results-study"), archive}).status, 0);
    QVERIFY(copyTree(testData("results-study") + "/results", dir.filePath("other")));
    // Renaming bob leaves one name found in both sources (ann) and one found in the second alone
    // (cleo).
    QVERIFY(QFile::rename(dir.filePath("other/r_bob.csv"), dir.filePath("other/r_cleo.csv")));
    const QString zip = dir.filePath("lab-2-results.zip");
    // Packing a folder that has no evaluation.xml succeeds with a note, so pack can stand in for
    // the dialog and put the r_*.csv files at the zip's top.
    QCOMPARE(kvox({"pack", dir.filePath("other"), zip}).status, 0);

    const QString csv = dir.filePath("all.csv");
    const KvoxRun run = kvox({"results", archive, zip, "-o", csv});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList lines = QString::fromUtf8(readFile(csv)).split('\n', Qt::SkipEmptyParts);
    // The header, then 2 sources with 2 participants each and 3 questions per participant.
    QCOMPARE(lines.size(), 1 + 12);
    QVERIFY(lines.contains("ann,1,2,6,true,Medici,,,,,,,,false," + archive));
    // The two anns are kept as separate rows, told apart by the origin column alone.
    QVERIFY(lines.contains("ann,1,2,6,true,Medici,,,,,,,,false," + zip));
    QVERIFY(lines.contains("cleo,3,3,4,true,No,,,,,,,,false," + zip));
    QVERIFY2(run.out.startsWith(QStringLiteral("4 participants: ann (%1), bob (%1), ann (%2), cleo (%2)\n").arg(archive, zip)),
             qPrintable(run.out));
    // The times for question 1 are 6 and 9 from each source: sorted 6, 6, 9, 9, median 7.5.
    QVERIFY2(run.out.contains("1                    4  2/4 (50%)              7.5"), qPrintable(run.out));

    // The extracted zip, a plain folder of results files, reads the same.
    const KvoxRun folder = kvox({"results", dir.filePath("other")});
    QCOMPARE(folder.status, 0);
    QVERIFY(folder.out.contains("cleo,3,3,4,true,No,,,,,,,,false," + dir.filePath("other")));
}

void tst_KvoxResults::sourceWithoutResultsFails()
{
    QTemporaryDir dir;
    // A new study has no results folder, so the command also looks at the study's top and finds
    // nothing there either; the message still names the usual place.
    QCOMPARE(kvox({"new", dir.filePath("study")}).status, 0);
    const KvoxRun run = kvox({"results", dir.filePath("study")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(dir.filePath("study") + ": no results file (/results/r_*.csv)"), qPrintable(run.err));
}

// In a study the evaluation file gives each question's limit: a script that failed before it is a
// measured NoAnswer, not a time-out.
void tst_KvoxResults::studyLimitsTellTimeOutsFromFailedScripts()
{
    QTemporaryDir dir;
    QVERIFY(copyTree(QStringLiteral(KORVO_SOURCE_DIR "/examples/sample-study"), dir.path()));
    // Question 1 has 30 s, 2 the default 60 s, 4 has 45 s.
    QVERIFY(writeFile(dir.filePath("results/r_dee.csv"), "#Question order:1;2;4;\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                                         "1;30;false;NoAnswer\n2;12;false;NoAnswer\n4;45;false;NoAnswer\n"));
    const KvoxRun run = kvox({"results", dir.path()});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The time equals the limit of 30 s, so it is a time-out and its field is empty. The slot is
    // empty too; the 1 after it is the place of the question's group.
    QVERIFY2(run.out.contains("dee,1,1,,false,NoAnswer,,1,,,,,,true,"), qPrintable(run.out));
    // 12 s lies below the default of 60 s: the time stays and timed_out is false.
    QVERIFY2(run.out.contains("dee,2,2,12,false,NoAnswer,,1,,,,,,false,"), qPrintable(run.out));
    // Question 4 came third in the order but belongs to the second group shown, hence position 3
    // and group position 2.
    QVERIFY2(run.out.contains("dee,4,3,,false,NoAnswer,,2,,,,,,true,"), qPrintable(run.out));
}

// ann's run has a log (q3 without a record of its end, q2 never shown), bob's has none; carl's
// log is damaged: his rows stay, their log columns empty.
void tst_KvoxResults::interactionLogColumns()
{
    QTemporaryDir dir;
    const QString study = dir.filePath("study");
    QVERIFY(copyTree(testData("results-study"), study));
    // Times count from the log's start, so each measure is a difference. Question 1 is shown at
    // 20100 and validated at 26123: 6023 ms; its first input at 21250 gives 1150 ms. Two camera
    // records and one selection follow, and of the two answers the first is not a change, which
    // leaves 1.
    QVERIFY(writeFile(study + "/logs/l_ann.jsonl",
                      "{\"format\":\"korvo-interaction-log\",\"version\":1,\"started\":\"2026-01-01T10:00:00.000Z\"}\n"
                      "{\"t\":0,\"type\":\"language\",\"language\":\"en\"}\n"
                      "{\"t\":40,\"type\":\"question_shown\",\"question\":3}\n"
                      "{\"t\":90,\"type\":\"camera\"}\n"
                      "{\"t\":20040,\"type\":\"question_hidden\"}\n"
                      "{\"t\":20100,\"type\":\"question_shown\",\"question\":1}\n"
                      "{\"t\":21250,\"type\":\"first_input\",\"input\":\"mouse\"}\n"
                      "{\"t\":21300,\"type\":\"camera\"}\n"
                      "{\"t\":21316,\"type\":\"camera\"}\n"
                      "{\"t\":22000,\"type\":\"selection\",\"nodes\":[1],\"edges\":[]}\n"
                      "{\"t\":24000,\"type\":\"answer\",\"index\":0,\"text\":\"Strozzi\"}\n"
                      "{\"t\":25000,\"type\":\"answer\",\"index\":1,\"text\":\"Medici\"}\n"
                      "{\"t\":26123,\"type\":\"validated\"}\n"
                      "{\"t\":26124,\"type\":\"question_hidden\"}\n"));
    QVERIFY(writeFile(study + "/results/r_carl.csv", "#Question order:1;\n#Question ID;Answer time;Answer correct?;Answer chosen\n1;3;true;A\n"));
    // The results file of carl is sound and just the log is wrong, which separates a refused log
    // from a refused results file.
    QVERIFY(writeFile(study + "/logs/l_carl.jsonl", "{\"format\":\"something else\"}\n"));
    const QString csv = dir.filePath("all.csv");
    const KvoxRun run = kvox({"results", study, "-o", csv});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(study + "/logs/l_carl.jsonl: line 1: not an interaction log (its columns left empty)"),
             qPrintable(run.err));
    // A question shown in the log has counts even when they are zero, as ann's question 3 with 1,
    // 0, 0; it was hidden but not validated, so answer_ms is empty. Her question 2, absent from
    // the log, has empty columns instead of zeros.
    QCOMPARE(QString::fromUtf8(readFile(csv)),
             QStringLiteral("participant,question,position,time,correct,answer,slot,group_position,answer_ms,"
                            "first_input_ms,camera_changes,selection_changes,answer_changes,timed_out,origin\n"
                            "ann,1,2,6,true,Medici,,,6023,1150,2,1,1,false,%1\n"
                            "ann,2,3,12,false,Python,,,,,,,,false,%1\n"
                            "ann,3,1,,false,NoAnswer,,,,,1,0,0,true,%1\n"
                            "bob,1,1,9,false,Strozzi; the bankers,,,,,,,,false,%1\n"
                            "bob,2,2,30,true,Python,,,,,,,,false,%1\n"
                            "bob,3,3,4,true,No,,,,,,,,false,%1\n"
                            "carl,1,1,3,true,A,,,,,,,,false,%1\n").arg(study));
}

// The guiless main makes a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_KvoxResults)
#include "tst_kvoxresults.moc"
