#pragma once

#include <QString>
#include <QStringList>

class Console;

// "kvox report": the results of one or more sources (archives, study folders, the results
// dialog's zip) drawn as one self-contained HTML page. kvox gathers the results and the study;
// the page itself is made by kvox_report.py, installed beside kvox.
extern const char* const kReportHelp;

struct ReportRequest {
    QStringList sources;
    QString output;
    QString lang = QStringLiteral("en"); // "en" or "fr"
};

int runReport(const ReportRequest& request, Console& console);

// Where kvox looks for the page maker and its French catalogue: share/kvox beside bin/.
QString reportScriptPath();
QString reportCataloguePath();
