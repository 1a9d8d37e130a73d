/*
 * Turns a Study description into a complete project archive. create() renders the study with
 * evaluationXml(), which calls questionXml() for each training and group question, adds the fixed
 * graphs, views and script, lets extra files replace any of these, and then writes them all into a
 * new project. standard() and script() fill in a QuestionSpec that a test can adjust before it
 * goes into the study. open() loads the saved archive into a separate project object.
 */
#pragma once

#include "KorvoProject.h"

#include <QByteArray>
#include <QMap>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

#include <memory>

// Small study archives for the run tests: two graphs ("0": three nodes, "1": five nodes), a
// node-link view of each ("/views/0" shows graph 0, "/views/1" graph 1), a check script that
// is right when node 0 is selected, and the evaluation file given.
namespace RunTestProject {

// The nodes form a path that zigzags: x grows by 20 per node and y switches between 0 and 20. Node
// 3, for example, lies at (60, 20).
inline QByteArray graph(int nodes)
{
    QByteArray json = "{\"directed\": false, \"graph\": {}, \"nodes\": [";
    for (int i = 0; i < nodes; ++i) {
        json += (i ? ", " : "") + QStringLiteral("{\"id\": %1, \"x\": %2, \"y\": %3}")
                                      .arg(i).arg(i * 20).arg((i % 2) * 20).toUtf8();
    }
    json += "], \"links\": [";
    // Starts at 1 because each link joins a node to the one before it. graph(3) gives the links
    // 0-1 and 1-2; a single node gives an empty list.
    for (int i = 1; i < nodes; ++i)
        json += (i > 1 ? ", " : "") + QStringLiteral("{\"source\": %1, \"target\": %2}").arg(i - 1).arg(i).toUtf8();
    json += "]}\n";
    return json;
}

// root is the id of the graph shown. root and state are inserted unescaped, so state has to be
// valid inside an XML element as it stands.
inline QByteArray view(const QString& root, const QByteArray& state = "{}")
{
    return "<view name=\"NodeLinkDiagram\" root=\"" + root.toUtf8() + "\" id=\"0\"><data>" + state
        + "</data></view>\n";
}

inline QByteArray checkScript()
{
    // The property is tested first because a graph may not have a selection property yet; such a
    // graph prints "wrong" and the script does not fail.
    return "def main(graph):\n"
           "    first = graph.nodes()[0]\n"
           "    if graph.has_property('selection') and graph.node_value('selection', first):\n"
           "        print('correct')\n"
           "    else:\n"
           "        print('wrong')\n";
}

// One question element. answers: the answer texts; valid: the right one (Standard) or the
// script (Python); attributes: extra attributes of view; interactors: their names.
struct QuestionSpec {
    unsigned int id = 0;
    QString type = QStringLiteral("Standard");
    QString text;
    QStringList answers;
    QString valid;
    QString explanation; // training only
    // Any other value is written out, including 0 and -1, so a test can also produce unusual
    // durations.
    int duration = -2;   // -2: no duration attribute
    unsigned int view = 0;
    QString viewAttributes;
    QStringList interactors;
};

// Nothing checks that valid is among answers. The explanation is filled in at once, so the same
// spec serves as a training question too, while questionXml() drops it for a group question.
inline QuestionSpec standard(unsigned int id, const QStringList& answers, const QString& valid)
{
    QuestionSpec q;
    q.id = id;
    q.text = QStringLiteral("Question %1?").arg(id);
    q.answers = answers;
    q.valid = valid;
    q.explanation = QStringLiteral("Because %1.").arg(valid);
    return q;
}

inline QuestionSpec script(unsigned int id)
{
    QuestionSpec q;
    q.id = id;
    q.type = QStringLiteral("Python");
    q.text = QStringLiteral("Select the first node (%1)").arg(id);
    // Names the file that create() stores as /python/check.py. The answers list stays empty, as
    // the script gives the verdict.
    q.valid = QStringLiteral("check.py");
    return q;
}

inline QByteArray escaped(const QString& text)
{
    // toHtmlEscaped() replaces the double quote as well as <, > and &, so the result fits both
    // element text and the double-quoted attributes below.
    return text.toHtmlEscaped().toUtf8();
}

inline QByteArray questionXml(const QuestionSpec& q, bool training)
{
    QByteArray xml = "  <question id=\"" + QByteArray::number(q.id) + "\" anstype=\"" + q.type.toUtf8() + "\"";
    if (q.duration != -2)
        xml += " duration=\"" + QByteArray::number(q.duration) + "\"";
    // viewAttributes goes in raw because it holds whole attributes, such as a="1" b="2"; its
    // values must already be escaped. The blank before it keeps it apart from kvoxid.
    xml += ">\n   <view kvoxid=\"" + QByteArray::number(q.view) + "\" " + q.viewAttributes.toUtf8() + ">";
    for (const QString& interactor : q.interactors)
        xml += "<interactor>" + escaped(interactor) + "</interactor>";
    xml += "</view>\n   <text>" + escaped(q.text) + "</text>\n   <answers ";
    // Only the exact type "Standard" gets a valid attribute; any other type puts the same field
    // into script.
    xml += (q.type == QLatin1String("Standard") ? "valid=\"" : "script=\"") + escaped(q.valid) + "\">";
    // Without training the explanation is left out even if the spec has one.
    if (training)
        xml += "<validanswerexplanation>" + escaped(q.explanation) + "</validanswerexplanation>";
    for (const QString& answer : q.answers)
        xml += "<answer>" + escaped(answer) + "</answer>";
    xml += "</answers>\n  </question>\n";
    return xml;
}

struct Study {
    int answerDuration = 60;
    int breakEvery = 100;
    int breakTime = 1;
    bool showRemainingTime = false;
    QList<QuestionSpec> training;
    QList<QList<QuestionSpec>> groups;
};

// Works for an empty study too: the TrainingQuestions element is still written, with nothing in
// it. Each inner list of groups becomes one questionsGroup, also when it is empty.
inline QByteArray evaluationXml(const Study& study)
{
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n<evaluation>\n <configuration>\n";
    xml += "  <answerduration>" + QByteArray::number(study.answerDuration) + "</answerduration>\n";
    xml += "  <breakevery>" + QByteArray::number(study.breakEvery) + "</breakevery>\n";
    xml += "  <breaktime>" + QByteArray::number(study.breakTime) + "</breaktime>\n";
    xml += QByteArray("  <showRemainingQuestionTime>") + (study.showRemainingTime ? "true" : "false")
        + "</showRemainingQuestionTime>\n </configuration>\n <TrainingQuestions>\n";
    for (const QuestionSpec& q : study.training)
        xml += questionXml(q, true);
    xml += " </TrainingQuestions>\n";
    for (const QList<QuestionSpec>& group : study.groups) {
        xml += " <questionsGroup>\n";
        for (const QuestionSpec& q : group)
            xml += questionXml(q, false);
        xml += " </questionsGroup>\n";
    }
    xml += "</evaluation>\n";
    return xml;
}

// False when the folder cannot be made, the stream cannot be opened or fewer bytes are written
// than given. Files in the project root have their slash at index 0 and skip mkpath().
inline bool writeProjectFile(kvo::KorvoProject* project, const QString& path, const QByteArray& content)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !project->mkpath(path.left(slash)))
        return false;
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::WriteOnly | QIODevice::Truncate));
    return device && device->write(content) == content.size();
}

inline QByteArray readProjectFile(kvo::KorvoProject* project, const QString& path)
{
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::ReadOnly));
    // A missing file cannot be told from an empty one by this result.
    return device ? device->readAll() : QByteArray();
}

// Saves the study (and extra files, by project path) as archive; the project as it was saved,
// or null when something could not be written.
inline std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const Study& study,
                                                 const QMap<QString, QByteArray>& extra = {})
{
    QMap<QString, QByteArray> files{
        {QStringLiteral("/evaluation.xml"), evaluationXml(study)},
        {QStringLiteral("/graphs/0/graph.kvo"), graph(3)},
        {QStringLiteral("/graphs/1/graph.kvo"), graph(5)},
        {QStringLiteral("/views/0/view.xml"), view(QStringLiteral("0"))},
        {QStringLiteral("/views/1/view.xml"), view(QStringLiteral("1"))},
        {QStringLiteral("/python/check.py"), checkScript()},
    };
    // insert() replaces the value of an existing key, so an extra "/evaluation.xml" or
    // "/python/check.py" takes the place of the default. Keys must match exactly, leading slash
    // included.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        files.insert(it.key(), it.value());

    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // On a failure the unique_ptr frees the half-filled project, and no archive has been
        // written yet.
        if (!writeProjectFile(project.get(), it.key(), it.value()))
            return nullptr;
    }
    project->setProjectFile(archive);
    if (!project->write(archive))
        return nullptr;
    return project;
}

// The archive as it is on disk now, null when it cannot be opened.
inline std::unique_ptr<kvo::KorvoProject> open(const QString& archive)
{
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
    // A project object may exist and still be invalid, so both cases are turned into null here.
    if (!project || !project->isValid())
        return nullptr;
    return project;
}

} // namespace RunTestProject
