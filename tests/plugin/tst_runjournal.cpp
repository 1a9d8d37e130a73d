/*
 * Exercises the journal that records a run answer by answer, so that an interrupted run can be
 * recovered. The tests create a journal from a header, append answers, read the file back into a
 * Found, and turn that into a results text or store it in the archive. They also cover damaged
 * files and the search for journals belonging to one archive. Journals lie beside the archive or,
 * if that folder takes no file, in the data folder; both places are emptied around each test so
 * that one test's journals never turn up in another's search.
 */
#include "RunJournal.h"

#include "KorvoProject.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_RunJournal : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _dir;
    // Only builds a name inside the temporary folder; nothing is created, and several tests use an
    // archive path with no file behind it.
    QString path(const QString& name) const { return _dir->filePath(name); }

    RunJournal::Header header(const QString& archive, const QString& user = QStringLiteral("ann")) const
    {
        RunJournal::Header h;
        h.archive = archive;
        h.archiveInode = 1234567;
        // Larger than 2^53, so it would lose its last digits if it passed through a double on the
        // way to the file and back.
        h.archiveMtimeNs = 1700000000123456789;
        h.user = user;
        h.order = QStringLiteral("#Question order:3;1;2;");
        // Above 2147483647, so the seed must be kept as an unsigned value to be read back
        // unchanged.
        h.seed = 4000000000u;
        // The 250 ms have to survive reading back, while the text from incompleteResults shows
        // whole seconds, 15:07:30Z.
        h.started = QDateTime(QDate(2026, 12, 20), QTime(15, 7, 30, 250), Qt::UTC);
        return h;
    }
    // The time values are the same for each answer and independent of line, which holds the
    // finished results row. Training answers are made without one.
    static RunJournal::Answer answer(unsigned n, unsigned id, bool training, const QString& line = QString())
    {
        RunJournal::Answer a;
        a.number = n;
        a.question = id;
        a.training = training;
        a.secondsLeft = 7;
        a.milliseconds = 2345;
        a.line = line;
        return a;
    }

private slots:
    // Has to precede init, which deletes the journal data folder recursively; test mode keeps that
    // away from the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        QDir(RunJournal::dataFolder()).removeRecursively();
    }
    void cleanup()
    {
        QDir(RunJournal::dataFolder()).removeRecursively();
        _dir.reset();
    }

    // Every answer appended is read back, in order, with what the results file needs.
    void answersReadBack()
    {
        const QString archive = path("study.kvox");
        QString error;
        std::unique_ptr<RunJournal> journal = RunJournal::create(header(archive), &error);
        QVERIFY2(journal, qPrintable(error));
        // The name is the archive's file name followed by the start date from the header; the part
        // after the date is left open.
        QVERIFY(journal->path().startsWith(_dir->path() + "/study.kvox.run-20261220-"));
        QVERIFY(journal->append(answer(1, 10, true), &error));
        QVERIFY(journal->append(answer(2, 3, false, "3;7;true;A"), &error));
        QVERIFY(journal->append(answer(3, 1, false, "1;0;false;NoAnswer"), &error));
        QVERIFY(journal->recordInterruption("SIGTERM"));

        RunJournal::Found found;
        // Read while the journal object is still open, so append and recordInterruption must have
        // handed their lines to the file by the time they return.
        QVERIFY2(RunJournal::read(journal->path(), &found, &error), qPrintable(error));
        QCOMPARE(found.header.archive, archive);
        QCOMPARE(found.header.archiveInode, quint64(1234567));
        QCOMPARE(found.header.archiveMtimeNs, qint64(1700000000123456789));
        QCOMPARE(found.header.user, QStringLiteral("ann"));
        QCOMPARE(found.header.order, QStringLiteral("#Question order:3;1;2;"));
        QCOMPARE(found.header.seed, 4000000000u);
        QCOMPARE(found.header.started, header(archive).started);
        // Guards the indexed access below, which would run past the end if an answer were lost.
        QCOMPARE(found.answers.size(), 3);
        QCOMPARE(found.answers[1].question, 3u);
        QCOMPARE(found.answers[1].secondsLeft, 7u);
        QCOMPARE(found.answers[1].milliseconds, qint64(2345));
        QCOMPARE(found.answers[2].line, QStringLiteral("1;0;false;NoAnswer"));
        QVERIFY(found.answers[0].training);
        QCOMPARE(found.interruption, QStringLiteral("SIGTERM"));
        QVERIFY(!found.cutShort);

        // Three answers were appended, but the training one neither counts nor gets a row: hence
        // "2 evaluation question(s)" and two rows after the column heading.
        QCOMPARE(RunJournal::incompleteResults(found),
                 QStringLiteral("#Incomplete run of ann, started 2026-12-20T15:07:30Z: 2 evaluation question(s) answered; "
                                "interrupted: SIGTERM\n#Question order:3;1;2;\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                "3;7;true;A\n1;0;false;NoAnswer\n"));

        const QString at = journal->path();
        QVERIFY(journal->remove());
        QVERIFY(!QFile::exists(at));
    }

    // A power cut in the middle of a line leaves the answers before it.
    void lineCutShortIsIgnored()
    {
        QString error;
        std::unique_ptr<RunJournal> journal = RunJournal::create(header(path("study.kvox")), &error);
        QVERIFY(journal->append(answer(1, 3, false, "3;7;true;A"), &error));
        // A second handle on the same file adds half an entry without a line end. It is closed
        // before reading so that the bytes are really there.
        QFile file(journal->path());
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"n\":2,\"id\":1,\"trai");
        file.close();
        RunJournal::Found found;
        QVERIFY(RunJournal::read(journal->path(), &found, &error));
        // Reading still succeeds: the unfinished entry is dropped and reported through cutShort,
        // not as an error.
        QCOMPARE(found.answers.size(), 1);
        QVERIFY(found.cutShort);
    }

    // A kill while the first line was written leaves a journal that holds nothing: it goes;
    // one with its header stays.
    void stillbornJournalsAreRemoved()
    {
        const QString archive = path("study.kvox");
        QString error;
        std::unique_ptr<RunJournal> journal = RunJournal::create(header(archive), &error);
        QVERIFY(journal);
        // Named like a journal of this archive, so that the search considers it; its content
        // breaks off inside the header line.
        QFile cut(path("study.kvox.run-20261220-150000-1.journal"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write("{\"journal\":1,\"archi");
        cut.close();
        // The count covers the cut file alone. The journal created above has a complete header and
        // must stay, even though it holds no answers yet.
        QCOMPARE(RunJournal::removeStillborn(archive), 1);
        QVERIFY(!cut.exists());
        QVERIFY(QFile::exists(journal->path()));
    }

    // Storing an interrupted run keeps its answers in the archive, outside /results/, and only
    // then lets the journal go.
    void storeAsIncomplete()
    {
        const QString archive = path("study.kvox");
        {
            // The inner block releases this project before the archive is opened again below.
            std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
            QVERIFY(project->mkpath("/results"));
            QVERIFY(project->write(archive));
        }
        QString error;
        std::unique_ptr<RunJournal> journal = RunJournal::create(header(archive), &error);
        QVERIFY(journal->append(answer(2, 3, false, "3;7;true;A"), &error));
        RunJournal::Found found;
        // Read before storing, because storeIncomplete removes the journal; the copy in found is
        // what the stored record is compared with later.
        QVERIFY(RunJournal::read(journal->path(), &found, &error));

        std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
        const QString stored = RunJournal::storeIncomplete(project.get(), found, &error);
        QVERIFY2(!stored.isEmpty(), qPrintable(error));
        QVERIFY(stored.startsWith("/incomplete/r_ann-2026122"));
        QVERIFY(!QFile::exists(found.path));
        // A fresh project from the archive proves that the record was saved to disk and is not
        // merely in the project that stored it.
        std::unique_ptr<kvo::KorvoProject> saved(kvo::KorvoProject::openProject(archive));
        QFile record(saved->toAbsolutePath(stored));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(record.readAll()), RunJournal::incompleteResults(found));
        // An incomplete run must not appear among the finished results, so that folder stays
        // empty.
        QCOMPARE(saved->entryList("/results", QDir::Files), QStringList());
    }

    // Journals of this archive are found beside it and in the data folder; others are not.
    void findsTheArchivesJournals()
    {
        const QString archive = path("study.kvox");
        QString error;
        std::unique_ptr<RunJournal> beside = RunJournal::create(header(archive), &error);
        QVERIFY(beside);
        // Lies in the same folder but belongs to another archive, so find must not return it for
        // study.kvox.
        std::unique_ptr<RunJournal> other = RunJournal::create(header(path("other.kvox"), "bob"), &error);
        QVERIFY(other);
        // A folder that takes no file (here: gone) sends the journal to the data folder.
        const QString elsewhere = path("gone/study.kvox");
        std::unique_ptr<RunJournal> inData = RunJournal::create(header(elsewhere, "carl"), &error);
        QVERIFY2(inData, qPrintable(error));
        QVERIFY(inData->path().startsWith(RunJournal::dataFolder() + "/study.kvox.run-"));

        // The journal in the data folder also begins with "study.kvox.run-", so the file name
        // prefix cannot tell the two archives apart; the whole archive path has to decide, or this
        // would return two.
        QList<RunJournal::Found> found = RunJournal::find(archive);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].header.user, QStringLiteral("ann"));
        found = RunJournal::find(elsewhere);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].header.user, QStringLiteral("carl"));
        QVERIFY(beside->remove());
        // Carl's journal still exists in the data folder, yet the result is empty, since it
        // belongs to the other path.
        QCOMPARE(RunJournal::find(archive).size(), 0);
    }
};

// Runs with a QCoreApplication only, so journal and project handling have to work without a
// display.
QTEST_GUILESS_MAIN(tst_RunJournal)
#include "tst_runjournal.moc"
