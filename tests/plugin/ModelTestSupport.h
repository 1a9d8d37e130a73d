/*
 * Supplies evaluation XML in pieces that tests combine. configuration(), trainingQuestion() and
 * groupQuestion() return elements as text, evaluationFile() joins them into a UTF-8 document, and
 * writeFile() puts bytes on disk. Arguments go into the markup without escaping, so a caller can
 * insert extra markup or malformed text, and must escape special characters itself when the result
 * has to parse.
 */
#pragma once

// Fixtures shared by the tests of the evaluation model.

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QSemaphore>

#include <atomic>

namespace ModelTest {



// Replaces earlier content, but does not create the parent folder: a path in a missing folder
// gives false.
inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// showTime is text and not a bool, so a test can also put a value there that is no boolean. The
// defaults give 30, 2, 5 and true.
inline QString configuration(int answerDuration = 30, int breakEvery = 2, int breakTime = 5,
                             const QString& showTime = QStringLiteral("true"))
{
    return QStringLiteral("<configuration><answerduration>%1</answerduration><breakevery>%2</breakevery>"
                          "<breaktime>%3</breaktime><showRemainingQuestionTime>%4</showRemainingQuestionTime>"
                          "</configuration>")
        .arg(answerDuration)
        .arg(breakEvery)
        .arg(breakTime)
        .arg(showTime);
}

// A standard training question whose right answer is "a" among "a" and "b".
inline QString trainingQuestion(int id, const QString& explanation = QStringLiteral("Because."),
                                const QString& valid = QStringLiteral("a"))
{
    // The first arg() fills both places of %1 with the id. The two-string arg() then fills %2 and
    // %3 in one pass, so a percent sequence inside explanation is not taken for a marker.
    return QStringLiteral("<question id=\"%1\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>Training %1</text>"
                          "<answers valid=\"%3\"><validanswerexplanation>%2</validanswerexplanation>"
                          "<answer>a</answer><answer>b</answer></answers></question>")
        .arg(id)
        .arg(explanation, valid);
}

// A standard group question whose right answer is "a" among "a" and "b"; attributes are added
// to the question element as they stand.
inline QString groupQuestion(int id, const QString& attributes = QString())
{
    // Here %1 also stands twice, for the id and the question text. With no attributes only a spare
    // blank is left in the tag.
    return QStringLiteral("<question id=\"%1\" anstype=\"Standard\" %2><view kvoxid=\"1\"/><text>Question %1</text>"
                          "<answers valid=\"a\"><answer>a</answer><answer>b</answer></answers></question>")
        .arg(id)
        .arg(attributes);
}

// Each entry of groups is the whole content of one questionsGroup, so several questions of a group
// are concatenated by the caller. An empty list gives no group, while an empty string gives an
// empty group.
inline QByteArray evaluationFile(const QString& training, const QStringList& groups,
                                 const QString& config = configuration(), const QString& rootAttributes = QString())
{
    // rootAttributes follows the element name directly and therefore has to begin with a blank.
    // arg() applies to this first literal only, so percent signs in config and training stay
    // untouched.
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<evaluation%1>\n").arg(rootAttributes) + config
        + QStringLiteral("\n<TrainingQuestions>") + training + QStringLiteral("</TrainingQuestions>\n");
    for (const QString& group : groups)
        xml += QStringLiteral("<questionsGroup>") + group + QStringLiteral("</questionsGroup>\n");
    xml += QStringLiteral("</evaluation>\n");
    // The declaration names no encoding, for which XML assumes UTF-8, the encoding written here.
    return xml.toUtf8();
}

// The billion laughs: ten levels of ten references each.
inline QByteArray entityBomb(const QByteArray& body)
{
    // lol0 is the plain text; each later entity refers ten times to the one before it. lol1 stands
    // for 10 copies, lol2 for 100 and lol9 for 10^9, about 3 GB of characters from a short DTD.
    QByteArray dtd = "<!ENTITY lol0 \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        dtd += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            dtd += "&lol" + QByteArray::number(level - 1) + ';';
        dtd += "\">";
    }
    // body comes after the DOCTYPE, so it must not bring an XML declaration of its own. Entities
    // expand only where they are referenced, so body has to contain a reference such as &lol9; to
    // set off the growth.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE evaluation [" + dtd + "]>\n" + body;
}

} // namespace ModelTest
