/*
 * Collects the files of a study in memory, keyed by project path, and turns them into a plain
 * folder or a saved project. The Archive setters all end in one map, so their order matters only
 * where two calls name the same path. Free functions supply the contents: graph JSON, view XML, a
 * check script, and evaluation XML built from QuestionSpec values. standardArchive joins these
 * into a ready study, and both create overloads merge a map of files in and save the result. open
 * reads such an archive back from disk.
 */
#include "TestStudy.h"

#include "KorvoProject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>

namespace TestStudy {

// The layout of the plug-in's archives, spelled out: the builder serves tools that do not link
// the plug-in.
Archive& Archive::evaluation(const QByteArray& xml)
{
    return file(QStringLiteral("/evaluation.xml"), xml);
}

Archive& Archive::graph(const QString& folder, const QByteArray& json)
{
    return file(QStringLiteral("/graphs/") + folder + QStringLiteral("/graph.kvo"), json);
}

Archive& Archive::view(const QString& folder, const QByteArray& xml)
{
    return file(QStringLiteral("/views/") + folder + QStringLiteral("/view.xml"), xml);
}

Archive& Archive::script(const QString& name, const QByteArray& text)
{
    return file(QStringLiteral("/python/") + name, text);
}

Archive& Archive::results(const QString& user, const QByteArray& text)
{
    return file(QStringLiteral("/results/r_") + user + QStringLiteral(".csv"), text);
}

Archive& Archive::file(const QString& path, const QByteArray& content)
{
    _files.insert(path, content);
    return *this;
}

// An entry of more replaces a file already set under the same path; create relies on this to let
// extra override the standard files.
Archive& Archive::files(const QMap<QString, QByteArray>& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        _files.insert(it.key(), it.value());
    return *this;
}

// The paths made by the named setters begin with a slash, so root is given without one at its end:
// "out" and "/evaluation.xml" give "out/evaluation.xml". Files written before a failure stay on
// disk.
bool Archive::writeFolder(const QString& root) const
{
    for (auto it = _files.constBegin(); it != _files.constEnd(); ++it) {
        if (!writeLocalFile(root + it.key(), it.value()))
            return false;
    }
    return true;
}

std::unique_ptr<kvo::KorvoProject> Archive::save(const QString& archive) const
{
    // The unique_ptr owns the project from here on, so the early returns below also destroy the
    // half-filled project.
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    for (auto it = _files.constBegin(); it != _files.constEnd(); ++it) {
        if (!writeProjectFile(project.get(), it.key(), it.value()))
            return nullptr;
    }
    project->setProjectFile(archive);
    if (!project->write(archive))
        return nullptr;
    return project;
}

QByteArray graph(int nodes)
{
    QByteArray json = "{\"directed\": false, \"graph\": {}, \"nodes\": [";
    for (int i = 0; i < nodes; ++i) {
        // The separator goes before each node but the first, since JSON allows no trailing comma.
        // graph(3) places its nodes at (0, 0), (20, 20) and (40, 0).
        json += (i ? ", " : "") + QStringLiteral("{\"id\": %1, \"x\": %2, \"y\": %3}")
                                      .arg(i).arg(i * 20).arg((i % 2) * 20).toUtf8();
    }
    json += "], \"links\": [";
    // Starts at 1 to link each node to the one before it: n nodes get n - 1 links, and 0 or 1
    // nodes an empty list.
    for (int i = 1; i < nodes; ++i)
        json += (i > 1 ? ", " : "") + QStringLiteral("{\"source\": %1, \"target\": %2}").arg(i - 1).arg(i).toUtf8();
    json += "]}\n";
    return json;
}

QByteArray view(const QString& root, const QByteArray& state, const QString& subgraph)
{
    // The arguments go in unescaped, so they must already be fit for XML, as the defaults "{}" and
    // "0" are.
    return "<view name=\"NodeLinkDiagram\" root=\"" + root.toUtf8() + "\" id=\"" + subgraph.toUtf8() + "\"><data>"
        + state + "</data></view>\n";
}

QByteArray checkScript()
{
    // The verdict is the printed word. has_property is asked first, so a graph without a selection
    // is judged wrong before any value is looked up; the graph needs at least one node.
    return "def main(graph):\n"
           "    first = graph.nodes()[0]\n"
           "    if graph.has_property('selection') and graph.node_value('selection', first):\n"
           "        print('correct')\n"
           "    else:\n"
           "        print('wrong')\n";
}

QByteArray validEvaluation()
{
    // The text is plain ASCII, so its bytes are right for the declared ISO-8859-1 too.
    return QByteArrayLiteral(
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
        "<evaluation>\n"
        " <configuration>\n"
        "  <answerduration>30</answerduration>\n"
        "  <breakevery>2</breakevery>\n"
        "  <breaktime>5</breaktime>\n"
        "  <showRemainingQuestionTime>false</showRemainingQuestionTime>\n"
        " </configuration>\n"
        " <TrainingQuestions>\n"
        "  <question id=\"0\" anstype=\"Standard\">\n"
        "   <view kvoxid=\"0\"/>\n"
        "   <text>Which one?</text>\n"
        "   <answers valid=\"A\">\n"
        "    <validanswerexplanation>A it is.</validanswerexplanation>\n"
        "    <answer>A</answer>\n"
        "    <answer>B</answer>\n"
        "   </answers>\n"
        "  </question>\n"
        " </TrainingQuestions>\n"
        " <questionsGroup/>\n"
        "</evaluation>\n");
}

QByteArray invalidEvaluation()
{
    return QByteArrayLiteral("<?xml version='1.0'?>\n<evaluation><questionsGroup/></evaluation>\n");
}

// standard(3, {"A", "B"}, "A") asks "Question 3?" and explains "Because A."; view stays 0 and
// duration -2, so the XML gets no duration attribute.
QuestionSpec standard(unsigned int id, const QStringList& answers, const QString& valid)
{
    QuestionSpec q;
    q.id = id;
    q.text = QStringLiteral("Question %1?").arg(id);
    q.answers = answers;
    q.valid = valid;
    q.explanation = QStringLiteral("Because %1.").arg(valid);
    return q;
}

// answers stays empty, and valid names the script that standardArchive stores as check.py.
QuestionSpec script(unsigned int id)
{
    QuestionSpec q;
    q.id = id;
    q.type = QStringLiteral("Python");
    q.text = QStringLiteral("Select the first node (%1)").arg(id);
    q.valid = QStringLiteral("check.py");
    return q;
}

namespace {

// toHtmlEscaped also replaces double quotes, so the result fits element text and the double-quoted
// attributes below alike.
QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray questionXml(const QuestionSpec& q, bool training)
{
    QByteArray xml = "  <question id=\"" + QByteArray::number(q.id) + "\" anstype=\"" + q.type.toUtf8() + "\"";
    // Only -2 leaves the attribute out; 0 and -1 are written like any other number.
    if (q.duration != -2)
        xml += " duration=\"" + QByteArray::number(q.duration) + "\"";
    // viewAttributes holds whole name="value" pairs, so it goes in as it is: escaping would
    // destroy its quotes.
    xml += ">\n   <view kvoxid=\"" + QByteArray::number(q.view) + "\" " + q.viewAttributes.toUtf8() + ">";
    for (const QString& interactor : q.interactors)
        xml += "<interactor>" + escaped(interactor) + "</interactor>";
    xml += "</view>\n   <text>" + escaped(q.text) + "</text>\n   <answers ";
    // Any type but "Standard" takes the script branch.
    xml += (q.type == QLatin1String("Standard") ? "valid=\"" : "script=\"") + escaped(q.valid) + "\">";
    // Written for training questions even when the explanation is empty, as it is for those made
    // by script().
    if (training)
        xml += "<validanswerexplanation>" + escaped(q.explanation) + "</validanswerexplanation>";
    for (const QString& answer : q.answers)
        xml += "<answer>" + escaped(answer) + "</answer>";
    xml += "</answers>\n  </question>\n";
    return xml;
}

} // namespace

// The TrainingQuestions element is written even with no training question, and an empty inner list
// gives an empty questionsGroup; with no groups there is no questionsGroup at all.
QByteArray evaluationXml(const Study& study)
{
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n<evaluation>\n <configuration>\n";
    xml += "  <answerduration>" + QByteArray::number(study.answerDuration) + "</answerduration>\n";
    xml += "  <breakevery>" + QByteArray::number(study.breakEvery) + "</breakevery>\n";
    xml += "  <breaktime>" + QByteArray::number(study.breakTime) + "</breaktime>\n";
    // The explicit QByteArray is needed because two plain C strings cannot be added.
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

// Returned by value, so callers can go on chaining files() and save(), as create does.
Archive standardArchive(const Study& study)
{
    Archive archive;
    archive.evaluation(evaluationXml(study))
        .graph(QStringLiteral("0"), graph(3))
        .graph(QStringLiteral("1"), graph(5))
        .view(QStringLiteral("0"), view(QStringLiteral("0")))
        .view(QStringLiteral("1"), view(QStringLiteral("1")))
        .script(QStringLiteral("check.py"), checkScript());
    return archive;
}

bool writeLocalFile(const QString& path, const QByteArray& content)
{
    // The result is not looked at: if the folder could not be made, the open below fails.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // write gives -1 on an error and a smaller count when cut short; the comparison turns both
    // into false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool writeProjectFile(kvo::KorvoProject* project, const QString& path, const QByteArray& content)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at 0, as in "/evaluation.xml", means the file lies at the top and needs no folder;
    // "/graphs/0/graph.kvo" first makes "/graphs/0".
    if (slash > 0 && !project->mkpath(path.left(slash)))
        return false;
    // The stream belongs to this function and is deleted on return, so it is gone before save
    // writes the archive.
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::WriteOnly | QIODevice::Truncate));
    return device && device->write(content) == content.size();
}

QByteArray readProjectFile(kvo::KorvoProject* project, const QString& path)
{
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::ReadOnly));
    // A file that cannot be opened and an empty one both give an empty array.
    return device ? device->readAll() : QByteArray();
}

std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const QMap<QString, QByteArray>& files)
{
    return Archive().files(files).save(archive);
}

std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const Study& study,
                                          const QMap<QString, QByteArray>& extra)
{
    return standardArchive(study).files(extra).save(archive);
}

std::unique_ptr<kvo::KorvoProject> open(const QString& archive)
{
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
    // A project that opens but reports itself invalid counts as not opened, so a non-null result
    // has passed isValid.
    if (!project || !project->isValid())
        return nullptr;
    return project;
}

} // namespace TestStudy
