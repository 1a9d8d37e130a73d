/*
 * Plans the orders in which a study's participants meet its question groups, writes that plan into
 * the study, and later matches results with it. runDesign checks its options, opens the study,
 * reads the question ids of each group, has StudyDesign make the plan, writes and saves it, and
 * prints a summary with the balance it gives. addDesignColumns works on results instead: it ranks
 * each row's group with the help of the same question groups and takes the slot from the ledger. A
 * step that fails leaves a message and ends the command before the next step runs.
 */
#include "Design.h"

#include "Console.h"
#include "Results.h"
#include "Study.h"

#include "DesignSlots.h"

#include "EvaluationConstants.h"
#include "EvaluationFile.h"
#include "SafeXml.h"
#include "StudyDesign.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QMap>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

namespace {

// Console::error puts this after the program name, so a message reads "kvox design: text".
const QString Command = QStringLiteral("design");

// For a wrong command line. Its status 2 lets a script tell this case from the 1 that failure
// returns.
int usageError(Console& console, const QString& text)
{
    console.error(Command, text);
    console.err() << "Try \"kvox design --help\".\n";
    console.err().flush();
    return KvoxUsage;
}

// The command line itself was acceptable here, so there is no hint about --help.
int failure(Console& console, const QString& text)
{
    console.error(Command, text);
    return KvoxProblems;
}

// n is the number of groups. The count in the text comes from cycleLength, so the balance it
// describes is complete only after whole cycles of slots.
QString promise(StudyDesign::Kind kind, int n)
{
    // One group has a single possible position, so this returns before cycleLength is asked about
    // such a small n.
    if (n < 2)
        return QStringLiteral("a single group, nothing to balance");
    const int cycle = StudyDesign::cycleLength(kind, n);
    switch (StudyDesign::balanceOf(kind)) {
    case StudyDesign::Positions:
        return QStringLiteral("each in every position once per %1 slots").arg(cycle);
    case StudyDesign::CarryOver:
        return QStringLiteral("each in every position, and each right after every other, equally often per %1 slots").arg(cycle);
    case StudyDesign::EveryOrder:
        return QStringLiteral("every order once per %1 slots").arg(cycle);
    case StudyDesign::NoBalance:
        break;
    }
    return QString();
}

// Gives no number of slots, unlike promise: groups may differ in size, so runDesign adds the cycle
// of each one from withinCycle.
QString promiseWithin(StudyDesign::Kind kind)
{
    switch (StudyDesign::balanceOf(kind)) {
    case StudyDesign::Positions:
        return QStringLiteral("each question in every position equally often");
    case StudyDesign::CarryOver:
        return QStringLiteral("each question in every position, and each right after every other, equally often");
    case StudyDesign::EveryOrder:
        return QStringLiteral("every order equally often");
    case StudyDesign::NoBalance:
        break;
    }
    return QString();
}

} // namespace

// Touches groups only after the whole file has been read, so on failure the caller's vector keeps
// what it held.
bool readQuestionGroups(const Study& study, QVector<QVector<unsigned>>* groups, QString* error)
{
    const QString path = EvaluationConstants::EVALUATION_XMLFILE;
    QFile file(study.localPath(path));
    if (!study.exists(path) || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: there is no evaluation file to design orders for").arg(study.display(path));
        return false;
    }
    EvaluationFile::Contents contents;
    SafeXml::Refusal refusal;
    if (!EvaluationFile::read(file.readAll(), &contents, &refusal)) {
        *error = QStringLiteral("%1:%2: %3").arg(study.display(path)).arg(refusal.line).arg(refusal.reason);
        return false;
    }
    // A group without questions still gets its empty list, so an index into groups stays the
    // group's place in the file. addDesignColumns relies on that index as the group's number.
    groups->clear();
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups)) {
        QVector<unsigned> ids;
        for (const EvaluationFile::QuestionRecord& question : group)
            ids.append(question.idValue());
        groups->append(ids);
    }
    return true;
}

// A missing file is no failure: the result is true, present is false and design is left alone.
// Callers have to look at present before they use design.
bool readStudyDesign(const Study& study, StudyDesign* design, bool* present, QString* error)
{
    *present = study.exists(StudyDesign::FILE_PATH);
    if (!*present)
        return true;
    QFile file(study.localPath(StudyDesign::FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(study.display(StudyDesign::FILE_PATH), file.errorString());
        return false;
    }
    // fromJson leaves its reason in error. The right-hand side is built from that text before the
    // assignment replaces it, which puts the file's name in front.
    if (!StudyDesign::fromJson(file.readAll(), design, error)) {
        *error = QStringLiteral("%1: %2").arg(study.display(StudyDesign::FILE_PATH), *error);
        return false;
    }
    return true;
}

// The third value names the option's argument; an option without one, such as replace, is a plain
// switch. The names must stay the same as those runDesign asks for.
void addDesignOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("groups"), QString(), QStringLiteral("kind")});
    parser.addOption({QStringLiteral("within-groups"), QString(), QStringLiteral("kind")});
    parser.addOption({QStringLiteral("participants"), QString(), QStringLiteral("n")});
    parser.addOption({QStringLiteral("seed"), QString(), QStringLiteral("s")});
    parser.addOption({QStringLiteral("replace"), QString()});
}

// The options are checked before the study is opened, so a wrong command line returns 2 with no
// file touched. args must hold the study's path as its first entry; the caller has to see to that.
int runDesign(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    if (!parser.isSet(QStringLiteral("groups")))
        return usageError(console, QStringLiteral("--groups KIND is required (latin, balanced-latin, all-orders or random)"));
    bool ok = false;
    const StudyDesign::Kind groupKind = StudyDesign::kindFromName(parser.value(QStringLiteral("groups")), &ok);
    if (!ok)
        return usageError(console, QStringLiteral("unknown kind %1 (latin, balanced-latin, all-orders or random)").arg(parser.value(QStringLiteral("groups"))));
    StudyDesign::Kind withinKind = StudyDesign::None;
    if (parser.isSet(QStringLiteral("within-groups"))) {
        withinKind = StudyDesign::kindFromName(parser.value(QStringLiteral("within-groups")), &ok);
        if (!ok)
            return usageError(console, QStringLiteral("unknown kind %1 (latin, balanced-latin, all-orders or random)").arg(parser.value(QStringLiteral("within-groups"))));
    }
    // 0 marks the option as left out and goes to make as it is. A number that is given has to be 1
    // or more, so the two cases cannot be confused.
    int participants = 0;
    if (parser.isSet(QStringLiteral("participants"))) {
        participants = parser.value(QStringLiteral("participants")).toInt(&ok);
        if (!ok || participants < 1)
            return usageError(console, QStringLiteral("--participants takes a whole number from 1"));
    }
    // Drawn in any case, so make has a seed whatever the kinds are; --seed replaces it. toUInt
    // fails for -1 and for 4294967296, one past the top of 32 bits.
    quint32 seed = QRandomGenerator::global()->generate();
    if (parser.isSet(QStringLiteral("seed"))) {
        seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            return usageError(console, QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
    }

    QString error;
    std::unique_ptr<Study> study = Study::open(args.at(0), &error);
    if (!study)
        return failure(console, error);
    if (study->exists(StudyDesign::FILE_PATH) && !parser.isSet(QStringLiteral("replace")))
        return failure(console, QStringLiteral("%1 already exists (--replace overwrites it; participants who took its slots keep their orders)")
                                    .arg(study->display(StudyDesign::FILE_PATH)));
    QVector<QVector<unsigned>> groups;
    if (!readQuestionGroups(*study, &groups, &error))
        return failure(console, error);
    StudyDesign design;
    if (!StudyDesign::make(groupKind, withinKind, groups, participants, seed, &design, &error))
        return failure(console, error);

    // QSaveFile writes to a temporary file that commit moves into place, so a failed write leaves
    // an earlier design as it was.
    QSaveFile out(study->localPath(StudyDesign::FILE_PATH));
    if (!out.open(QIODevice::WriteOnly) || out.write(design.toJson()) < 0 || !out.commit())
        return failure(console, QStringLiteral("%1: %2").arg(study->display(StudyDesign::FILE_PATH), out.errorString()));
    // Has to follow the commit, so that the study is saved with the new design in it.
    if (!study->save(&error))
        return failure(console, error);

    QTextStream& text = console.out();
    text << "Wrote " << study->display(StudyDesign::FILE_PATH) << ": " << design.slotCount()
         << (design.slotCount() == 1 ? " participant slot.\n" : " participant slots.\n")
         << "Group orders: " << StudyDesign::kindName(groupKind) << ", " << promise(groupKind, groups.size()) << ".\n";
    if (withinKind != StudyDesign::None) {
        QStringList cycles;
        // Groups count from 0 in the vector and from 1 in the text, so index 0 is shown as "group
        // 1".
        for (int g = 0; g < groups.size(); ++g)
            cycles << QStringLiteral("%1 (group %2)").arg(design.withinCycle(g)).arg(g + 1);
        text << "Question orders in each group: " << StudyDesign::kindName(withinKind) << ", " << promiseWithin(withinKind)
             << " per " << cycles.join(QStringLiteral(", ")) << " slots; each lasts a whole cycle of group orders.\n";
    } else
        text << "Question orders in each group: drawn at random when the study loads, as without a design.\n";
    // When --seed was left out, this line is how the user learns the number drawn above and can
    // repeat the plan.
    if (groupKind == StudyDesign::Random || withinKind == StudyDesign::Random)
        text << "Seed: " << seed << " (kvox design --seed " << seed << " draws the same plan again).\n";
    QList<DesignSlots::Entry> taken;
    QString ledgerError;
    // The design is already written at this point, so a ledger that cannot be read costs only this
    // note and not the command's success.
    if (DesignSlots::read(QFileInfo(study->location()).absoluteFilePath(), &taken, &ledgerError) && !taken.isEmpty())
        text << "note: " << taken.size() << (taken.size() == 1 ? " slot was" : " slots were") << " taken under the earlier design ("
             << DesignSlots::ledgerPath(QFileInfo(study->location()).absoluteFilePath())
             << "); new participants go on from the next free slot, in this plan's order\n";
    for (const QString& note : design.verify(groups).notes)
        text << "note: " << note << '\n';
    text << "Participants take the slots in order; past the last slot the plan starts again.\n\n" << design.table();
    text.flush();
    return KvoxOk;
}

// A study without a readable evaluation file is no failure here: groupOf stays empty, both
// position loops skip their rows, and only the slots are filled in.
bool addDesignColumns(const Study& study, QList<ResultRow>* rows, QString* error)
{
    QVector<QVector<unsigned>> groups;
    QString ignored;
    QMap<unsigned, int> groupOf;
    if (readQuestionGroups(study, &groups, &ignored)) {
        for (int g = 0; g < groups.size(); ++g) {
            for (unsigned id : groups.at(g))
                groupOf.insert(id, g);
        }
    }
    // A group's place: its rank by the first place of its questions (a group's questions come together).
    QMap<QString, QMap<int, int>> firstPlace; // participant -> group -> first position
    // Finds the earliest position of each group for each participant. The next loop skips rows by
    // the same test, so it finds an entry for each row it handles.
    for (const ResultRow& row : qAsConst(*rows)) {
        if (row.position <= 0 || !groupOf.contains(row.question))
            continue;
        QMap<int, int>& places = firstPlace[row.participant];
        const int g = groupOf.value(row.question);
        if (!places.contains(g) || places.value(g) > row.position)
            places.insert(g, row.position);
    }
    for (ResultRow& row : *rows) {
        if (row.position <= 0 || !groupOf.contains(row.question))
            continue;
        const QMap<int, int>& places = firstPlace[row.participant];
        const int mine = places.value(groupOf.value(row.question));
        // Counts the participant's groups that begin earlier. With first places 1, 4 and 7, the
        // group that begins at 4 has one before it and gets place 2, also in its rows at positions
        // 5 and 6.
        row.groupPosition = 1 + int(std::count_if(places.begin(), places.end(), [mine](int p) { return p < mine; }));
    }

    // The ledger lies beside the archive (or beside the folder given).
    QList<DesignSlots::Entry> entries;
    const QString location = QFileInfo(study.location()).absoluteFilePath();
    if (!DesignSlots::read(location, &entries, error))
        return false;
    QMap<QString, int> slotOf;
    // Only finished entries give a slot. If a name has several, the last one in the ledger wins,
    // since insert overwrites.
    for (const DesignSlots::Entry& entry : qAsConst(entries)) {
        if (entry.state == DesignSlots::Entry::Done)
            slotOf.insert(entry.name, entry.slot);
    }
    // -1 marks a participant without a finished entry; whatever the row's slot held before is
    // replaced.
    for (ResultRow& row : *rows)
        row.slot = slotOf.value(row.participant, -1);
    return true;
}
