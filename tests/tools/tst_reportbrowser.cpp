// The report's page in a real browser (Debian's chromium, headless): it loads whole, logs
// nothing to the console and asks for nothing over the network; and its full-page screenshot.
#include "KvoxTestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

struct BrowserRun {
    bool finished = false;
    QString dom;
    QStringList console;  // console messages of the page
    QStringList requests; // network requests made for the page
};

QStringList browserFlags(const QString& profile)
{
    QStringList flags{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                      // Nothing resolves: whatever is asked for stays on this machine.
                      "--host-resolver-rules=MAP * ~NOTFOUND"};
    if (geteuid() == 0)
        flags << "--no-sandbox";
    return flags;
}

QString chromium()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Loads file in chromium and reports what the page did. The browser's own background requests
// are told apart by the network isolation key: a page opened from a file has "file://" there.
BrowserRun load(const QString& file, const QString& work)
{
    const QString netLog = work + "/net.json";
    QProcess browser;
    browser.setProgram(chromium());
    browser.setArguments(browserFlags(work + "/profile") + QStringList{"--enable-logging=stderr", "--v=0", "--log-net-log=" + netLog,
                                                                         "--dump-dom", QUrl::fromLocalFile(file).toString()});
    browser.start();
    BrowserRun run;
    run.finished = browser.waitForFinished(120000) && browser.exitStatus() == QProcess::NormalExit && browser.exitCode() == 0;
    if (!run.finished) {
        browser.kill();
        browser.waitForFinished();
    }
    run.dom = QString::fromUtf8(browser.readAllStandardOutput());
    static const QRegularExpression consoleLine(QStringLiteral(":CONSOLE[^\\]]*\\] (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = consoleLine.globalMatch(QString::fromUtf8(browser.readAllStandardError())); it.hasNext();)
        run.console << it.next().captured(1);

    const QJsonObject log = QJsonDocument::fromJson(readFile(netLog)).object();
    const int startJob = log.value("constants").toObject().value("logEventTypes").toObject().value("URL_REQUEST_START_JOB").toInt(-1);
    if (startJob < 0)
        run.requests << QStringLiteral("(no network log written)");
    for (const QJsonValue& event : log.value("events").toArray()) {
        const QJsonObject e = event.toObject();
        const QJsonObject params = e.value("params").toObject();
        if (e.value("type").toInt() == startJob && params.value("network_isolation_key").toString().contains("file://"))
            run.requests << params.value("url").toString();
    }
    return run;
}

// Crops the empty bottom of a tall screenshot, leaving a margin.
QImage cropped(const QImage& shot)
{
    const QRgb white = qRgb(255, 255, 255);
    int last = 0;
    for (int y = shot.height() - 1; y >= 0 && last == 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if ((line[x] | 0xff000000) != white) {
                last = y;
                break;
            }
        }
    }
    return shot.copy(0, 0, shot.width(), std::min(shot.height(), last + 24));
}

} // namespace

class tst_ReportBrowser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theCheckSeesRequestsAndConsoleErrors();
    void pageLoadsAloneAndQuietly();
    void fullPageScreenshot();

private:
    QTemporaryDir _dir;
    QString _page;
};

void tst_ReportBrowser::initTestCase()
{
    QVERIFY2(!chromium().isEmpty(), "chromium is not installed (scripts/common.sh lists it)");
    QVERIFY(QDir().mkpath(_dir.filePath("page")));
    _page = _dir.filePath("page/report.html");
    // Named from its own folder, as an experimenter would: the page (and the README's picture)
    // then shows the study's folder as given, not this machine's paths.
    const KvoxRun run = kvox({"report", "report-study", "-o", _page}, QStringLiteral(KORVO_TEST_DATA));
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

void tst_ReportBrowser::theCheckSeesRequestsAndConsoleErrors()
{
    // What a page must not do, to show that the check below would see it.
    const QString bad = _dir.filePath("bad/bad.html");
    QVERIFY(writeFile(bad, "<!DOCTYPE html><html><body><p>x</p><img src=\"http://example.invalid/x.png\">"
                           "<script>console.error('boom')</script></body></html>"));
    QVERIFY(QDir().mkpath(_dir.filePath("bad-work")));
    const BrowserRun run = load(bad, _dir.filePath("bad-work"));
    QVERIFY(run.finished);
    QVERIFY2(run.console.join('\n').contains("boom"), qPrintable(run.console.join('\n')));
    QCOMPARE(run.requests, QStringList{"http://example.invalid/x.png"});
}

void tst_ReportBrowser::pageLoadsAloneAndQuietly()
{
    // Nothing on the page points elsewhere: no script, no link, no source but its own figures.
    const QString page = QString::fromUtf8(readFile(_page));
    QVERIFY(!page.contains("<script", Qt::CaseInsensitive));
    QVERIFY(!page.contains("<link", Qt::CaseInsensitive));
    QVERIFY(!page.contains("@import"));
    static const QRegularExpression reference(QStringLiteral("(?:\\bsrc|\\bhref)\\s*=\\s*\"(?!#)|url\\((?!#)"));
    QVERIFY2(!reference.match(page).hasMatch(), qPrintable(reference.match(page).captured(0)));

    QVERIFY(QDir().mkpath(_dir.filePath("work")));
    const BrowserRun run = load(_page, _dir.filePath("work"));
    QVERIFY(run.finished);
    QVERIFY(run.dom.trimmed().endsWith("</html>"));
    QCOMPARE(run.dom.count("<svg"), 6);
    QVERIFY(run.dom.contains("Results of the study"));
    QVERIFY2(run.console.isEmpty(), qPrintable(run.console.join('\n')));
    QVERIFY2(run.requests.isEmpty(), qPrintable(run.requests.join('\n')));
}

void tst_ReportBrowser::fullPageScreenshot()
{
    // The picture in the README (docs/report.png) is this file.
    const QString target = QStringLiteral(KORVO_BINARY_DIR "/docs/report.png");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    const QString shot = _dir.filePath("shot.png");
    QProcess browser;
    browser.start(chromium(), browserFlags(_dir.filePath("shot-profile"))
                                  + QStringList{"--hide-scrollbars", "--window-size=1280,12000", "--screenshot=" + shot,
                                                QUrl::fromLocalFile(_page).toString()});
    QVERIFY(browser.waitForFinished(120000));
    QCOMPARE(browser.exitCode(), 0);
    const QImage image = cropped(QImage(shot).convertToFormat(QImage::Format_RGB32));
    QVERIFY2(image.height() > 1500 && image.height() < 12000, qPrintable(QString::number(image.height())));
    // The figures' green is there, so the page was drawn and not only its background.
    bool green = false;
    for (int y = 0; y < image.height() && !green; y += 4) {
        for (int x = 0; x < image.width() && !green; x += 2)
            green = image.pixel(x, y) == qRgb(0x2e, 0x7d, 0x32);
    }
    QVERIFY(green);
    QVERIFY(image.save(target));
}

QTEST_MAIN(tst_ReportBrowser)
#include "tst_reportbrowser.moc"
