#pragma once

#include <QList>
#include <QString>
#include <QVector>

class QCommandLineParser;
class Console;
class Study;
class StudyDesign;
struct ResultRow;

// The question ids of each group of the study's evaluation file, in file order. False with the
// reason when there is no readable evaluation file.
bool readQuestionGroups(const Study& study, QVector<QVector<unsigned>>* groups, QString* error);

// The study's design file. False with the reason when it is there but cannot be read; present
// tells whether there is one.
bool readStudyDesign(const Study& study, StudyDesign* design, bool* present, QString* error);

// kvox design STUDY --groups KIND [--within-groups KIND] [--participants N] [--seed S] [--replace]
void addDesignOptions(QCommandLineParser& parser);
int runDesign(const QCommandLineParser& parser, const QStringList& args, Console& console);

// Fills each row's design slot (from the ledger beside the archive) and its group's place in the
// participant's order (from the evaluation file's groups). Rows of participants the ledger does
// not name keep no slot. False with the reason when the ledger cannot be read; the rows then
// only get their group places.
bool addDesignColumns(const Study& study, QList<ResultRow>* rows, QString* error);
