#pragma once

#include "KorvoProject.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// Study archives for the tests, the demos, the benchmark and the reliability helper: the files
// of a project by project path, written as a plain folder or saved as an archive.
namespace TestStudy {

class Archive {
public:
    Archive& evaluation(const QByteArray& xml);
    Archive& graph(const QString& folder, const QByteArray& json);
    Archive& view(const QString& folder, const QByteArray& xml);
    Archive& script(const QString& name, const QByteArray& text);
    // The results file of user, as the run names it.
    Archive& results(const QString& user, const QByteArray& text);
    // Any file; a later call for the same path replaces the content.
    Archive& file(const QString& path, const QByteArray& content);
    Archive& files(const QMap<QString, QByteArray>& more);

    const QMap<QString, QByteArray>& files() const { return _files; }

    // Each file under root, folders made as needed.
    bool writeFolder(const QString& root) const;
    // A new project with the files, saved as archive; null when a file or the save failed.
    std::unique_ptr<kvo::KorvoProject> save(const QString& archive) const;

private:
    QMap<QString, QByteArray> _files;
};

// A path of nodes 0 .. nodes-1 in node-link JSON, laid out in a zigzag.
QByteArray graph(int nodes);
// A saved node-link view of the root graph root (subgraph: the shown sub-graph's id).
QByteArray view(const QString& root, const QByteArray& state = "{}", const QString& subgraph = QStringLiteral("0"));
// A check script that is right when node 0 is selected.
QByteArray checkScript();

// Schema-valid: one training question on view 0, one empty group.
QByteArray validEvaluation();
// Well-formed but fails the schema: no TrainingQuestions.
QByteArray invalidEvaluation();

// One question element. answers: the answer texts; valid: the right one (Standard) or the
// script (Python); viewAttributes: extra attributes of view; interactors: their names.
struct QuestionSpec {
    unsigned int id = 0;
    QString type = QStringLiteral("Standard");
    QString text;
    QStringList answers;
    QString valid;
    QString explanation; // training only
    int duration = -2;   // -2: no duration attribute
    unsigned int view = 0;
    QString viewAttributes;
    QStringList interactors;
};

QuestionSpec standard(unsigned int id, const QStringList& answers, const QString& valid);
QuestionSpec script(unsigned int id);

struct Study {
    int answerDuration = 60;
    int breakEvery = 100;
    int breakTime = 1;
    bool showRemainingTime = false;
    QList<QuestionSpec> training;
    QList<QList<QuestionSpec>> groups;
};

QByteArray evaluationXml(const Study& study);

// The study with two graphs ("0": three nodes, "1": five nodes), a view of each ("/views/0"
// shows graph 0, "/views/1" graph 1) and the check script "check.py".
Archive standardArchive(const Study& study);

bool writeLocalFile(const QString& path, const QByteArray& content);
bool writeProjectFile(kvo::KorvoProject* project, const QString& path, const QByteArray& content);
QByteArray readProjectFile(kvo::KorvoProject* project, const QString& path);

// Saves the files (by project path) as archive; the project as saved, null on failure.
std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const QMap<QString, QByteArray>& files);
// Saves standardArchive(study), with extra files added or replaced.
std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const Study& study,
                                          const QMap<QString, QByteArray>& extra = {});
// The archive as it is on disk now, null when it cannot be opened.
std::unique_ptr<kvo::KorvoProject> open(const QString& archive);

} // namespace TestStudy
