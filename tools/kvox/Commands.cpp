/*
 * Carries out the kvox commands: runKvox looks the first argument up in the table of commands(),
 * lets that entry add its options to a parser, checks the number of arguments and calls its run
 * function, whose result is the exit status. Commands that work on a study open it through Study
 * or KorvoProject and change its local files; import-graph and add-view then end with save(),
 * which has to come last. Errors go through usageError or failure, which print and return the
 * status in one step. Progress is drawn on standard error, apart from the messages on standard
 * output.
 */
#include "Commands.h"

#include "Console.h"
#include "Design.h"
#include "GraphImport.h"
#include "Report.h"
#include "Results.h"
#include "Study.h"
#include "StudyChecker.h"

#include "DataSet.h"
#include "EvaluationConstants.h"
#include "EvaluationFile.h"
#include "Graph.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "Progress.h"
#include "QuaZIPFacade.h"
#include "RunJournal.h"
#include "SavedView.h"
#include "View.h"

#include <QCommandLineParser>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <climits>
#include <functional>
#include <memory>

namespace {

// The one view add-view can make: the plug-in is fetched by this name, and the same name is
// written into the saved view.
const char* const kViewPlugin = "NodeLinkDiagram";

const char* const kMainHelp = R"(Usage: kvox COMMAND [ARGUMENTS]

Prepares and checks study archives (.kvox) for the Evaluation perspective.

Commands:
  new DIR                          create a study folder with a starter evaluation file
  pack DIR ARCHIVE                 pack a study folder into an archive
  unpack ARCHIVE DIR               unpack an archive into a new folder
  import-graph STUDY NAME FILE     add a graph (GraphML, GEXF, GML, JSON, edge lists, Pajek, DOT)
  add-view STUDY --graph NAME      add a saved view of a graph
  design STUDY --groups KIND       counterbalanced question orders, one per participant slot
  check STUDY                      report everything that would stop or spoil a run
  results SOURCE... [-o FILE]      every participant's results as one CSV, and a summary
  report STUDY... -o FILE          the results as one HTML page of figures and numbers

STUDY is a .kvox archive or a study folder. "kvox COMMAND --help" tells more.
Exit status: 0 done, 1 problems found (or the command failed), 2 wrong usage.
)";

// The first line of each command's help must remain its usage line: runKvox cuts it out and quotes
// it when the number of arguments is wrong.
const char* const kNewHelp = R"(Usage: kvox new DIR

Creates the folder DIR with the layout of a study: graphs/, views/, python/, a starter
evaluation.xml (one training question and one group of two questions, all on view 0) and the
check script python/biggest_hub.py. DIR must not exist or be empty.

Next steps: kvox import-graph DIR 0 FILE, kvox add-view DIR --graph 0, edit DIR/evaluation.xml,
kvox check DIR, kvox pack DIR STUDY.kvox.
)";

const char* const kPackHelp = R"(Usage: kvox pack [--keep-results | --force] DIR ARCHIVE

Packs the study folder DIR into the archive ARCHIVE (a zip file of the folder's content, entry
names relative to DIR). The archive is written atomically: an existing ARCHIVE is replaced only
once the new one is complete.

An existing ARCHIVE that holds participants' results (files under /results/) is not replaced
unless told what to do with them:
  --keep-results  carry the archive's results over into the new archive (everything else
                  comes from DIR; a results file that DIR holds too must be the same)
  --force         drop them: the new archive holds DIR's content only
Results that a run saves into ARCHIVE while kvox packs are kept either way.
)";

const char* const kUnpackHelp = R"(Usage: kvox unpack ARCHIVE DIR

Unpacks ARCHIVE into the folder DIR, which must not exist or be empty. The archive is extracted
as the program does it: entries with absolute names, ".." or backslashes, links and archives
over the size limits are refused.
)";

// The table of formats is plain text, whereas the error messages take theirs from
// readableGraphFormats(); a new format has to be added in both places.
const char* const kImportHelp = R"(Usage: kvox import-graph [--format F] [--layout L] [--seed N] [--replace] [--directed] STUDY NAME FILE

Reads the graph in FILE and stores it in STUDY as /graphs/NAME/graph.kvo.

Formats (from the file's suffix, or --format):
  graphml  .graphml, .xml   GraphML as Gephi, yEd, networkx and igraph write it
  gexf     .gexf            GEXF 1.1 to 1.3 (Gephi's format), with its viz positions, colours, sizes
  gml      .gml             GML (character references such as &#233; are decoded)
  json     .json, .kvo      node-link JSON (networkx's node_link_data, or another graph.kvo)
  csv      .csv, .tsv, .txt, .ncol, .edgelist, .edges
                            edge list: source,target[,more columns]; a first line naming
                            source and target (or from and to) is a header; networkx's
                            "u v {'weight': 1}" lines too. --directed makes it directed.
  pajek    .net, .paj       Pajek
  dot      .dot, .gv        DOT, read by Graphviz (clusters and named subgraphs become sub-graphs)
Direction, parallel edges, self-loops, labels, colours, sizes, coordinates and every other
attribute of the nodes, edges and graph are kept.

Layout (--layout):
  auto        keep the file's coordinates when every node has them; otherwise multilevel
  multilevel  components of 1000 nodes or more by a multilevel force layout, made for large
              graphs; smaller ones by Fruchterman-Reingold
  fr          always Fruchterman-Reingold (slow on graphs of hundreds of thousands of nodes)
  drl         always DrL (slower still on large graphs)
Each connected component is laid out on its own; the components are packed side by side, the
largest first, so that isolated nodes do not crowd the rest.
Layouts start from a seed, fixed unless --seed N gives another: the same file and seed always
give the same drawing.

On a terminal, a progress bar on standard error shows each phase.

NAME is the graph's folder name (letters, digits, '_', '-', '.'). A question can show a graph
in place of its view's own only by a number (the graph attribute is an integer), so 0, 1, 2...
are the most useful names. --replace overwrites an existing graph of that name.
)";

// The parameters named here are for the reader alone. What runAddView accepts is asked of the
// plug-in through stateKeys(), so a change there calls for a change in this text.
const char* const kAddViewHelp = R"(Usage: kvox add-view STUDY --graph NAME [--subgraph ID] [--set KEY=VALUE]...

Adds a saved view of the graph NAME to STUDY: /views/NN/view.xml, NN being the next number,
so that the new view is the last one (its number is what a question's kvoxid names).

  --graph NAME       the graph folder under /graphs/ (required)
  --subgraph ID      show only the sub-graph ID of that graph (default: the whole graph)
  --set KEY=VALUE    a view parameter; may be repeated. The node-link view knows:
                     showLabels, showEdges, nodeScale, backgroundColor, selectionColor,
                     cameraCenterX, cameraCenterY, cameraZoom (without a camera the view
                     fits the graph to its window); a value the view cannot read is refused
)";

const char* const kDesignHelp = R"(Usage: kvox design STUDY --groups KIND [--within-groups KIND] [--participants N] [--seed S] [--replace]

Writes STUDY's design file (/design.json, beside evaluation.xml): for each participant slot the
order of the question groups and, with --within-groups, of the questions inside each group; then
prints the plan. Each new participant takes the next free slot; past the last slot the plan
starts again. Without a design file, groups come in file order and their questions are drawn at
random when the study loads.

Kinds (n: the number of groups, or of questions in a group):
  latin           cyclic Latin square: each in every position once per n slots
  balanced-latin  Williams square: also each right after every other equally often, per n slots
                  (2n when n is odd: the square and its mirror)
  all-orders      every order once per n! slots (n up to 8)
  random          per block of n slots a Latin square with its rows, positions and items
                  shuffled by the seed: each in every position once per block

  --participants N  number of slots (default: one cycle of the group kind)
  --seed S          seed of the random kind (default: drawn; it is recorded in the file)
  --replace         overwrite an existing design file
)";

const char* const kCheckHelp = R"(Usage: kvox check STUDY

Reports, all at once, everything in STUDY that would stop or spoil a participant's run:
  fatal (the program stops): no or malformed evaluation file, schema errors, graphs or saved
    views that cannot be loaded, a view whose graph does not exist, a kvoxid with no view, a
    graph attribute with no graph folder, an interactor no plug-in bears or that refuses the view,
    a design file (/design.json) that cannot be read or whose groups, questions or orders do not
    fit the evaluation file;
  error (the run goes on, the results suffer): a view's sub-graph that does not exist or whose
    id is not a number, a view state that cannot be read, breakevery below 1, duplicate
    question ids, a valid answer that matches no answer, view parameters (or saved settings)
    the view does not know or cannot read, check scripts that are missing, do not compile, have
    no main(graph) or fail, design orders that break the balance their kind promises;
  note: what each check script printed when run once on its question's graph, nothing selected;
    the design's kinds and the balance that holds.
Each fault is reported once, where it first occurs, with the questions it affects.
Exit status 0 when nothing is fatal or an error, 1 otherwise.
)";

// The column list repeats the header that writeTidyCsv writes, in the same order; scripts find the
// columns by it, so the two must change together.
const char* const kResultsHelp = R"(Usage: kvox results SOURCE... [-o FILE]

Reads every results file of each SOURCE and writes them as one tidy CSV, one row per
participant and question:
  participant,question,position,time,correct,answer,slot,group_position,answer_ms,
  first_input_ms,camera_changes,selection_changes,answer_changes,timed_out,origin
A SOURCE is a study (a .kvox archive or a study folder: its /results/r_NAME.csv), or the zip the
results dialog saves (or a folder of r_NAME.csv files); give several to gather a study run on
several machines. position: place in that participant's presentation order, from 1; time:
seconds used, empty where it is not a measured duration (a question without time limit, or one
that ran out of time, which timed_out marks: the run records those as a wrong "NoAnswer" with the
limit as their time); answer: the chosen text, "Python" for a script question whose script ran,
"NoAnswer" otherwise; slot: the study design's slot the participant took, from the ledger
ARCHIVE.slots beside an archive, empty without one; group_position: place of the question's
group in that participant's order, from 1. answer_ms to answer_changes come from the
participant's interaction log (/logs/l_NAME.jsonl) and are empty without one: milliseconds from
showing the question to its validation or time-out, and to the first input; camera records
(one per frame and per 100 ms at most), selection changes and answers chosen after the first.
origin: the SOURCE the row came from. Then prints a summary per question: participants, share
correct, median of the measured times.

  -o FILE   write the CSV to FILE (default: standard output, the summary then goes to
            standard error)
)";

// One entry of the command table. A run function is called after parsing and after the count
// check, so it can read its first minArguments arguments without looking at the list's size.
struct Command {
    const char* name;
    const char* help;
    // Both bounds count positional arguments, without the command's name, the options and their
    // values.
    int minArguments;
    int maxArguments;
    // Called before parsing, to make the command's options known to the parser; null for a command
    // that has none besides --help.
    std::function<void(QCommandLineParser&)> options;
    // Takes the parsed options, the positional arguments and the console, and returns the exit
    // status of the program.
    std::function<int(const QCommandLineParser&, const QStringList&, Console&)> run;
};

// Returns the status for wrong usage, so that a caller can print and leave in one statement; the
// hint sends the user to the help of the same command.
int usageError(Console& console, const QString& command, const QString& text)
{
    console.error(command, text);
    console.err() << "Try \"kvox " << command << " --help\".\n";
    console.err().flush();
    return KvoxUsage;
}

// The counterpart for a command that was called properly but could not do its work, with the
// status for problems.
int failure(Console& console, const QString& command, const QString& text)
{
    console.error(command, text);
    return KvoxProblems;
}

bool isEmptyOrAbsent(const QString& path)
{
    const QFileInfo info(path);
    // A plain file at path counts as occupied. Hidden and system entries are included, so a folder
    // that holds nothing but a dot file is not taken for an empty one.
    return !info.exists() || (info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// Recreates the tree below from under to, each entry at its path relative to from. It stops at the
// first failure and leaves what was copied so far. QFile::copy does not overwrite, so the target
// should be empty, as runUnpack makes sure.
bool copyTree(const QString& from, const QString& to, QString* error)
{
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot create %1").arg(to);
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue; // the host's extraction never makes links; nothing to follow
        // One condition for both kinds of entry: a folder is made, a file is copied, and either
        // failing ends the copy with the same message.
        if (info.isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target)) {
            *error = QStringLiteral("cannot write %1").arg(target);
            return false;
        }
    }
    return true;
}

// Writes a file built into the program to disk. QSaveFile puts the target in place at commit(), so
// a failure on the way leaves no half-written file there.
bool writeResource(const QString& resource, const QString& target, QString* error)
{
    QFile in(resource);
    QSaveFile out(target);
    // The order matters: both files must be open before the content is read and written, and
    // commit() comes last, as the conditions stop at the first one that fails.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 || !out.commit()) {
        *error = QStringLiteral("cannot write %1").arg(target);
        return false;
    }
    return true;
}

int runNew(const QCommandLineParser&, const QStringList& args, Console& console)
{
    const QString dir = args.at(0);
    // Checked before anything is made, so that an existing folder of the user's is not mixed with
    // the starter files.
    if (!isEmptyOrAbsent(dir))
        return failure(console, QStringLiteral("new"), QStringLiteral("%1 already exists and is not an empty folder").arg(dir));
    QString error;
    // mkpath also makes the study folder itself on the first turn. The first two folders stay
    // empty until import-graph and add-view fill them.
    for (const char* folder : {"graphs", "views", "python"}) {
        if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(folder)))
            return failure(console, QStringLiteral("new"), QStringLiteral("cannot create %1/%2").arg(dir, QLatin1String(folder)));
    }
    if (!writeResource(QStringLiteral(":/kvox/template/evaluation.xml"), dir + QStringLiteral("/evaluation.xml"), &error)
        || !writeResource(QStringLiteral(":/kvox/template/python/biggest_hub.py"), dir + QStringLiteral("/python/biggest_hub.py"), &error))
        return failure(console, QStringLiteral("new"), error);
    console.out() << "Created the study folder " << dir << ".\n"
                  << "Next: kvox import-graph " << dir << " 0 GRAPH-FILE\n"
                  << "      kvox add-view " << dir << " --graph 0\n"
                  << "      then edit " << dir << "/evaluation.xml and run kvox check " << dir << '\n';
    console.out().flush();
    return KvoxOk;
}

// Every file under folder, as paths relative to it, in name order.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // Sorted, since the iterator's order depends on the file system; the names runPack shows in
    // its message are then the same from run to run.
    files.sort();
    return files;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Packs folder over an existing archive: its tree becomes folder's content (with the archive's
// results when keepResults), saved as a change of that archive, so that results a run adds
// meanwhile stay.
bool packOver(kvo::KorvoProject* project, const QString& folder, bool keepResults, QString* error, ProgressBar* bar)
{
    // The project's unpacked working copy. Everything up to write() happens there, so an error on
    // the way leaves the archive itself as it was.
    const QString root = project->workingDirectory();
    // The constants have a slash at both ends, the folder listing has none: "/results/" has 9
    // characters, and mid(1, 7) leaves "results".
    const QStringList results = {EvaluationConstants::RESULTS_PATH.mid(1, EvaluationConstants::RESULTS_PATH.size() - 2),
                                 RunJournal::IncompletePath.mid(1, RunJournal::IncompletePath.size() - 2)};
    // The old content goes first; otherwise files that the folder no longer has would live on in
    // the new archive.
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (keepResults && results.contains(name))
            continue;
        const QString path = root + QLatin1Char('/') + name;
        // A link is removed as a link, even one to a folder: removeRecursively() would go through
        // it and empty the folder it points to.
        const bool removed = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed) {
            *error = QStringLiteral("cannot clear the working copy of the archive (%1)").arg(path);
            return false;
        }
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(folder).relativeFilePath(source);
        const QString target = root + QLatin1Char('/') + relative;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("cannot write %1").arg(target);
                return false;
            }
            continue;
        }
        // With equal bytes there is nothing to do, and QFile::copy would refuse the existing
        // target anyway. With different bytes neither version is preferred: the user has to
        // choose.
        if (QFileInfo::exists(target)) {
            // Only a results file can be there already: the archive's.
            if (fileBytes(target) == fileBytes(source))
                continue;
            *error = QStringLiteral("%1 holds %2, and so does the archive, with other content; "
                                    "remove one of them, or use --force to keep the folder's")
                         .arg(QDir::cleanPath(folder), relative);
            return false;
        }
        // The parent folder is made here too, so that copying a file does not depend on when the
        // iterator reports its folder.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target)) {
            *error = QStringLiteral("cannot write %1").arg(target);
            return false;
        }
    }
    bar->begin(QStringLiteral("packing %1").arg(QFileInfo(project->projectFile()).fileName()));
    BarPluginProgress progress(bar);
    // The project is written to its own path, with progress serving twice: it moves the bar and
    // keeps the error text read below.
    if (!project->write(project->projectFile(), &progress)) {
        // Ends the bar's line where it stood, without the 100 % that end() would show.
        bar->interrupt();
        *error = QString::fromStdString(progress.getError());
        return false;
    }
    bar->end();
    return true;
}

// Every check comes before the first write: options, paths, results already in the archive,
// journals of interrupted runs. After that, an archive that could be opened is changed by
// packOver, while a new or unreadable one is written by zipDir.
int runPack(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    const QString dir = args.at(0), archive = args.at(1);
    const QString command = QStringLiteral("pack");
    const bool keepResults = parser.isSet(QStringLiteral("keep-results")), force = parser.isSet(QStringLiteral("force"));
    if (keepResults && force)
        return usageError(console, command, QStringLiteral("--keep-results and --force exclude each other"));
    if (!QFileInfo(dir).isDir())
        return failure(console, command, QStringLiteral("%1: not a folder").arg(dir));
    // The canonical form resolves links and "..", without which the comparison of paths below
    // could miss that the two are the same place.
    const QString folder = QFileInfo(dir).canonicalFilePath();
    // The archive may not exist yet, so its parent folder is resolved instead. The result is empty
    // when that folder does not exist either.
    const QString target = QFileInfo(QFileInfo(archive).absolutePath()).canonicalFilePath();
    // An archive inside the folder would be packed into itself. The slash keeps neighbours apart:
    // /a/study2 begins with /a/study but not with /a/study/.
    if (!target.isEmpty() && (target == folder || target.startsWith(folder + QLatin1Char('/'))))
        return failure(console, command, QStringLiteral("%1: the archive cannot be inside the folder it packs").arg(archive));
    if (QFileInfo(archive).isDir())
        return failure(console, command, QStringLiteral("%1: is a folder").arg(archive));

    // An archive that participants ran holds what no folder holds: their results.
    std::unique_ptr<kvo::KorvoProject> existing;
    QStringList held;
    ProgressBar bar(console.err(), console.errIsTerminal());
    // exists() follows links and is false for one whose target is gone; the second test catches
    // that case.
    if (QFileInfo::exists(archive) || QFileInfo(archive).isSymLink()) {
        bar.begin(QStringLiteral("opening %1").arg(QFileInfo(archive).fileName()));
        BarPluginProgress progress(&bar);
        existing.reset(kvo::KorvoProject::openProject(QFileInfo(archive).absoluteFilePath(), &progress));
        bar.end();
        // What cannot be opened cannot be searched for results, so replacing it takes --force;
        // --keep-results does not help, as there is nothing to carry over.
        if (!existing->isValid()) {
            if (!force)
                return failure(console, command, QStringLiteral("%1: %2 Packing would replace it; use --force to replace it anyway.")
                                                     .arg(archive, QString::fromStdString(progress.getError())));
            // From here on the archive is treated as if there were none: with existing empty, the
            // zipDir branch below writes a new file in its place.
            existing.reset();
        } else {
            // Inside this loop folder is a folder of the archive and hides the outer one, the
            // folder being packed. Partial results of unfinished runs are counted like complete
            // ones.
            for (const QString& folder : {EvaluationConstants::RESULTS_PATH, RunJournal::IncompletePath}) {
                const QString local = existing->toAbsolutePath(folder);
                if (QFileInfo(local).isDir()) {
                    // The leading slash is dropped for display: "/results/" and "r_ann.csv" become
                    // "results/r_ann.csv".
                    for (const QString& file : filesBelow(local))
                        held << folder.mid(1) + file;
                }
            }
        }
    }
    // Journals live outside the archive, so they are looked for by its path, whether or not the
    // archive could be opened.
    const QList<RunJournal::Found> journals = RunJournal::find(QFileInfo(archive).absoluteFilePath());
    // Either option lets the packing go on: the journals are not touched here, but their answers
    // belong to the study that is about to be replaced.
    if (!journals.isEmpty() && !keepResults && !force)
        return failure(console, command,
                       QStringLiteral("%1 has %2 interrupted run(s) whose answers are in a journal (%3); packing %4 over it "
                                      "would leave them without their study. Open it in korvo to resume or store them first, "
                                      "or use --keep-results (the journals stay) or --force.")
                           .arg(archive).arg(journals.size()).arg(QDir::toNativeSeparators(journals.first().path), dir));
    // Results in the archive exist nowhere else as far as kvox can tell, so replacing them needs a
    // decision: one of the two options must be given.
    if (!held.isEmpty() && !keepResults && !force) {
        // At most three names are shown: with five files held, the first three and an ellipsis;
        // the message gives the full number separately.
        const QString shown = held.size() > 3 ? QStringList(held.mid(0, 3)).join(QStringLiteral(", ")) + QStringLiteral(", …")
                                              : held.join(QStringLiteral(", "));
        return failure(console, command,
                       QStringLiteral("%1 holds %2 results file(s) of participants (%3); packing %4 over it would "
                                      "lose them. Use --keep-results to carry them over into the new archive, or --force to "
                                      "drop them.")
                           .arg(archive).arg(held.size()).arg(shown, dir));
    }
    QString error;
    if (existing) {
        // Also the way for --force, with keepResults false: the results found above go, while
        // those a run saves into the archive in the meantime stay.
        if (!packOver(existing.get(), folder, keepResults, &error, &bar))
            return failure(console, command, QStringLiteral("%1: %2").arg(archive, error));
    } else {
        bar.begin(QStringLiteral("packing %1").arg(QFileInfo(archive).fileName()));
        BarPluginProgress progress(&bar);
        if (!QuaZIPFacade::zipDir(folder, archive, &progress)) {
            bar.interrupt();
            return failure(console, command, QStringLiteral("%1: %2").arg(archive, QString::fromStdString(progress.getError())));
        }
        bar.end();
    }
    // Just a note, not a failure: a study may be packed before it is complete, and a folder of
    // plain results files can be packed too.
    if (!QFileInfo::exists(folder + EvaluationConstants::EVALUATION_XMLFILE))
        console.out() << archive << ": note: there is no evaluation.xml yet\n";
    console.out() << "Packed " << dir << " into " << archive;
    if (!held.isEmpty())
        console.out() << (keepResults ? ", keeping the " : ", dropping the ") << held.size() << " results file(s) it held";
    console.out() << ".\n";
    console.out().flush();
    return KvoxOk;
}

// Opens the archive as the other commands do and copies the working copy out of it, so an archive
// that does not open as a study leaves no folder behind.
int runUnpack(const QCommandLineParser&, const QStringList& args, Console& console)
{
    const QString archive = args.at(0), dir = args.at(1);
    const QString command = QStringLiteral("unpack");
    if (!isEmptyOrAbsent(dir))
        return failure(console, command, QStringLiteral("%1 already exists and is not an empty folder").arg(dir));
    QString error;
    // Study::open takes study folders as well, so a folder has to be turned away before it.
    if (QFileInfo(archive).isDir())
        return failure(console, command, QStringLiteral("%1: a folder, not an archive").arg(archive));
    std::unique_ptr<Study> study = Study::open(archive, &error);
    if (!study)
        return failure(console, command, error);
    if (!copyTree(study->project()->workingDirectory(), dir, &error))
        return failure(console, command, error);
    console.out() << "Unpacked " << archive << " into " << dir << ".\n";
    console.out().flush();
    return KvoxOk;
}

// Adds an s for any number but one: "1 node", "0 nodes", "3120 edges". It suits nouns with a
// regular plural.
QString counted(std::size_t count, const char* noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun)).arg(count == 1 ? "" : "s");
}

// Arguments are checked first, then come the phases: open the study, read the file, lay it out if
// needed, write graph.kvo, save. The old graph is not touched before the new one has been read and
// laid out.
int runImportGraph(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    const QString command = QStringLiteral("import-graph");
    const QString location = args.at(0), name = args.at(1), file = args.at(2);
    // The name becomes a folder under /graphs/, so a slash or a leading dot in it could lead to
    // another place.
    if (!isPlainName(name))
        return usageError(console, command, QStringLiteral("%1: a graph name is made of letters, digits, '_', '-' and '.', and does not start with '.'").arg(name));

    // The suffix gives a first guess, which --format replaces. An unknown suffix is an error just
    // when no format was given.
    GraphFormat format = graphFormatForFile(file);
    if (parser.isSet(QStringLiteral("format"))) {
        const QString f = parser.value(QStringLiteral("format"));
        format = graphFormatNamed(f);
        if (format == GraphFormat::Unknown)
            return usageError(console, command, QStringLiteral("unknown format %1; kvox reads %2").arg(f, readableGraphFormats()));
    } else if (format == GraphFormat::Unknown) {
        return usageError(console, command, QStringLiteral("%1: cannot tell the format from the name; give --format. kvox reads %2")
                                                .arg(file, readableGraphFormats()));
    }
    const QString layout = parser.value(QStringLiteral("layout"));
    // The option's default is "auto", so the value is one of these four names even when --layout
    // is absent.
    if (layout != QLatin1String("auto") && layout != QLatin1String("multilevel") && layout != QLatin1String("fr")
        && layout != QLatin1String("drl"))
        return usageError(console, command, QStringLiteral("unknown layout %1 (auto, multilevel, fr or drl)").arg(layout));
    LayoutOptions options;
    // Without --seed the seed that LayoutOptions starts with stays, which is what makes repeated
    // imports give the same drawing.
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        options.seed = parser.value(QStringLiteral("seed")).toULong(&ok);
        if (!ok)
            return usageError(console, command, QStringLiteral("--seed takes a whole number from 0, not %1").arg(parser.value(QStringLiteral("seed"))));
    }

    QString error;
    ProgressBar bar(console.err(), console.errIsTerminal());
    // Failures after this point go through here: the bar's line is ended first, or the message
    // would be printed on the same line.
    const auto fail = [&](const QString& text) {
        bar.interrupt();
        return failure(console, command, text);
    };
    std::unique_ptr<Study> study = Study::open(location, &error, &bar);
    if (!study)
        return fail(error);
    const QString folder = EvaluationConstants::GRAPHS_PATH + name;
    // Asked before the file is read, so that a long reading and layout are not spent on a graph
    // that would then be refused.
    if (study->exists(folder) && !parser.isSet(QStringLiteral("replace")))
        return fail(QStringLiteral("%1 already exists (--replace overwrites it)").arg(study->display(folder)));

    ImportedGraph imported;
    QStringList notes;
    bar.begin(QStringLiteral("reading %1").arg(QFileInfo(file).fileName()));
    if (!readGraphFile(file, format, &imported, &error, &notes, parser.isSet(QStringLiteral("directed")),
                       [&](double fraction) { bar.update(fraction); }))
        return fail(error);
    bar.end();
    QString how = QStringLiteral("coordinates from the file");
    // Coordinates are kept in one case: layout "auto" and a file that has them. A layout asked for
    // by name replaces them.
    if (layout != QLatin1String("auto") || !imported.hasCoordinates()) {
        // The last branch is "auto" for a graph without full coordinates, where the choice is left
        // to defaultLayoutFor.
        options.algorithm = layout == QLatin1String("fr")  ? LayoutAlgorithm::FruchtermanReingold
            : layout == QLatin1String("drl")               ? LayoutAlgorithm::Drl
            : layout == QLatin1String("multilevel")        ? LayoutAlgorithm::Multilevel
                                                           : defaultLayoutFor(imported);
        options.progress = [&](double fraction) { bar.update(fraction); };
        bar.begin(QStringLiteral("laying out"));
        // Set by layoutGraph to tell what was really done. The algorithm asked for does not settle
        // it, as small components are laid out by Fruchterman-Reingold even under "multilevel".
        bool multilevel = false;
        if (!layoutGraph(&imported, options, &error, &multilevel))
            return fail(QStringLiteral("%1: %2").arg(file, error));
        bar.end();
        // The report follows that flag: a connected graph of 50 nodes imported with --layout
        // multilevel is below the 1000 nodes the help names, so its flag stays false and it is
        // reported as Fruchterman-Reingold.
        how = options.algorithm == LayoutAlgorithm::Drl ? QStringLiteral("laid out with DrL")
            : multilevel ? QStringLiteral("laid out with the multilevel force layout")
                         : QStringLiteral("laid out with Fruchterman-Reingold");
    }

    bar.begin(QStringLiteral("writing graph.kvo"));
    std::unique_ptr<kvo::Graph> graph(toKvoGraph(imported, &notes));
    // The existing folder is removed this late so that a file that cannot be read or laid out
    // leaves the graph in place. The call is made for a new name too, so removeAll must succeed on
    // an absent folder.
    if (!study->removeAll(folder) || !study->mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(study->display(folder)));
    const QString graphFile = folder + QStringLiteral("/graph.kvo");
    kvo::SimplePluginProgress progress;
    if (!kvo::saveGraph(graph.get(), study->localPath(graphFile).toUtf8().toStdString(), &progress))
        return fail(QStringLiteral("%1: %2").arg(study->display(graphFile), QString::fromStdString(progress.getError())));
    bar.end();
    // Until this succeeds the import is not reported as done; for an archive this is the phase
    // that writes it.
    if (!study->save(&error, &bar))
        return fail(error);

    // Notes were gathered while reading and converting; they are printed after the last phase so
    // that they do not break into the bar.
    for (const QString& note : notes)
        console.out() << "note: " << note << '\n';
    console.out() << "Imported " << file << " (" << graphFormatName(format) << ") as graph " << name << ": "
                  << counted(imported.nodes.size(), "node") << ", " << counted(imported.edges.size(), "edge") << ", " << how << ".\n";
    // A graph attribute is an integer: "0" can be named by it, "karate" cannot, and such a graph
    // is reached through a view alone.
    bool numeric = false;
    name.toUInt(&numeric);
    if (!numeric)
        console.out() << "note: questions can show this graph through its view; a graph attribute can only name graphs "
                         "whose name is a number\n";
    console.out().flush();
    return KvoxOk;
}

// Finds a folder name that sorts after all the present ones. existing must be in name order, as
// its last entry is taken for the greatest. Returns an empty string and sets error when no such
// number is found.
QString nextViewFolder(const QStringList& existing, QString* error)
{
    // Names are padded to the longest one present, at least two digits, because they are compared
    // as text: after "000" comes "001", not "01".
    int width = 2;
    for (const QString& folder : existing)
        width = std::max(width, int(folder.size()));
    // Starts at the number of folders and goes up: with 00 and 01 that is 02 at once; with 00 and
    // 05 the names 02 to 05 do not sort after the last, so 06 is taken. An empty list gives 00 on
    // the first turn, so last() below is not asked of it.
    for (int number = existing.size(); number < existing.size() + 1000; ++number) {
        const QString name = QString::number(number).rightJustified(width, QLatin1Char('0'));
        if (!existing.contains(name) && (existing.isEmpty() || name > existing.last()))
            return name;
    }
    *error = QStringLiteral("no numbered folder name sorts after /views/%1; rename the view folders 00, 01, ...").arg(existing.last());
    return QString();
}

// Stores the text of a --set option under the narrowest type it fits, so that the state is saved
// with typed values instead of strings.
void setTyped(kvo::DataSet& state, const QString& key, const QString& value)
{
    const std::string k = key.toStdString();
    bool ok = false;
    kvo::Color color;
    // The order decides: "2" also reads as a double, so int is tried first, and "2.5" falls
    // through to double. The comma makes ok the condition instead of the number, or "0" would
    // count as a failure. A text after "#" that is no colour stays a string.
    if (value == QLatin1String("true") || value == QLatin1String("false"))
        state.set(k, value == QLatin1String("true"));
    else if (value.toInt(&ok), ok)
        state.set(k, value.toInt());
    else if (value.toDouble(&ok), ok)
        state.set(k, value.toDouble());
    else if (value.startsWith(QLatin1Char('#')) && kvo::Color::fromString(value.toStdString(), color))
        state.set(k, color);
    else
        state.set(k, value.toStdString());
}

// Everything is checked before the study is changed: the options, the graph, the sub-graph and
// each parameter. Only then is the next view folder made, view.xml written and the study saved.
int runAddView(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    const QString command = QStringLiteral("add-view");
    if (!parser.isSet(QStringLiteral("graph")))
        return usageError(console, command, QStringLiteral("--graph NAME is required"));
    const QString name = parser.value(QStringLiteral("graph"));
    // 0 stands for the whole graph, so --subgraph 0 means the same as leaving the option out.
    unsigned int subgraph = 0;
    if (parser.isSet(QStringLiteral("subgraph"))) {
        bool ok = false;
        subgraph = parser.value(QStringLiteral("subgraph")).toUInt(&ok);
        if (!ok)
            return usageError(console, command, QStringLiteral("--subgraph takes a sub-graph id, a whole number"));
    }
    QList<QPair<QString, QString>> settings;
    for (const QString& setting : parser.values(QStringLiteral("set"))) {
        const int equals = setting.indexOf(QLatin1Char('='));
        // Refuses a text without "=" (-1) and one with an empty key (0). The split is at the first
        // "=", so "a=b=c" sets a to "b=c".
        if (equals <= 0)
            return usageError(console, command, QStringLiteral("--set %1: write KEY=VALUE").arg(setting));
        settings.append({setting.left(equals), setting.mid(equals + 1)});
    }

    QString error;
    std::unique_ptr<Study> study = Study::open(args.at(0), &error);
    if (!study)
        return failure(console, command, error);
    const QString graphFile = EvaluationConstants::GRAPHS_PATH + name + QStringLiteral("/graph.kvo");
    // The name is tested first, so that one with slashes or leading dots is not looked up as a
    // path.
    if (!isPlainName(name) || !study->exists(graphFile))
        return failure(console, command, QStringLiteral("%1: no such graph (import it first with kvox import-graph)").arg(study->display(graphFile)));
    kvo::SimplePluginProgress progress;
    // Loaded to prove that the graph can be read and to look up the sub-graph; the view itself
    // stores just the graph's name.
    std::unique_ptr<kvo::Graph> graph(kvo::loadGraph(study->localPath(graphFile).toUtf8().toStdString(), &progress));
    if (!graph)
        return failure(console, command, QStringLiteral("%1: %2").arg(study->display(graphFile), QString::fromStdString(progress.getError())));
    if (subgraph != 0 && !graph->getDescendantGraph(subgraph)) {
        QStringList ids;
        // A std::function, since the lambda has to call itself. It goes down every level, as the
        // search for a descendant does, so the message lists all the ids that would have been
        // accepted.
        std::function<void(kvo::Graph*)> collect = [&](kvo::Graph* g) {
            for (kvo::Graph* sub : g->subGraphs()) {
                ids << QString::number(sub->getId());
                collect(sub);
            }
        };
        collect(graph.get());
        return failure(console, command, QStringLiteral("graph %1 has no sub-graph %2 (%3)")
                                             .arg(name).arg(subgraph)
                                             .arg(ids.isEmpty() ? QStringLiteral("it has none") : QStringLiteral("it has ") + ids.join(QStringLiteral(", "))));
    }

    // An instance is made just to ask which parameters it knows and which values it takes; nothing
    // is drawn.
    std::unique_ptr<kvo::View> view(kvo::PluginLister::instance()->getPluginObject<kvo::View>(kViewPlugin));
    if (!view)
        return failure(console, command, QStringLiteral("no view plug-in %1 is available").arg(QLatin1String(kViewPlugin)));
    QStringList known;
    for (const std::string& key : view->stateKeys())
        known << QString::fromStdString(key);
    kvo::DataSet state;
    for (const auto& setting : settings) {
        if (!known.contains(setting.first))
            return failure(console, command, QStringLiteral("the view %1 has no parameter %2 (it knows %3)")
                                                 .arg(QLatin1String(kViewPlugin), setting.first, known.join(QStringLiteral(", "))));
        // The view judges the text as it was typed, in a set of its own; the typed value goes into
        // state after it has been accepted.
        kvo::DataSet probe;
        probe.set(setting.first.toStdString(), setting.second.toStdString());
        std::string allowed;
        if (!view->acceptsStateValue(probe, setting.first.toStdString(), &allowed))
            return failure(console, command, QStringLiteral("the view %1 takes %2 for %3, not \"%4\"")
                                                 .arg(QLatin1String(kViewPlugin), QString::fromStdString(allowed), setting.first, setting.second));
        setTyped(state, setting.first, setting.second);
    }

    const QString folder = nextViewFolder(study->subFolders(EvaluationConstants::VIEWS_PATH), &error);
    if (folder.isEmpty())
        return failure(console, command, error);
    // Counted before the new folder exists: the new one sorts last, so its place, from 0, equals
    // the number of folders before it. With 00 and 05 the new folder is 06, but questions name it
    // as 2.
    const int number = study->subFolders(EvaluationConstants::VIEWS_PATH).size();
    const QString viewFile = EvaluationConstants::VIEWS_PATH + folder + QStringLiteral("/view.xml");
    if (!study->mkpath(EvaluationConstants::VIEWS_PATH + folder))
        return failure(console, command, QStringLiteral("cannot create %1").arg(study->display(EvaluationConstants::VIEWS_PATH + folder)));
    kvo::SavedView saved;
    saved.name = QLatin1String(kViewPlugin);
    saved.root = name;
    saved.id = QString::number(subgraph);
    saved.state = QString::fromStdString(state.toString());
    // The view appears under its name at commit(), so an error while writing leaves no partial
    // view.xml.
    QSaveFile out(study->localPath(viewFile));
    if (!out.open(QIODevice::WriteOnly))
        return failure(console, command, QStringLiteral("%1: %2").arg(study->display(viewFile), out.errorString()));
    // Emptied because the message below chooses by it: a text set by writeSavedView comes first,
    // otherwise the file's own error is shown.
    error.clear();
    if (!kvo::writeSavedView(&out, saved, &error) || !out.commit())
        return failure(console, command,
                       QStringLiteral("%1: %2").arg(study->display(viewFile), error.isEmpty() ? out.errorString() : error));
    if (!study->save(&error))
        return failure(console, command, error);

    console.out() << "Added view " << number << " (" << study->display(EvaluationConstants::VIEWS_PATH + folder)
                  << ") of graph " << name;
    if (subgraph != 0)
        console.out() << ", sub-graph " << subgraph;
    console.out() << ". Questions show it with <view kvoxid=\"" << number << "\">.\n";
    console.out().flush();
    return KvoxOk;
}

// Runs that did not finish: journals beside the archive (or in the data folder) and partial
// results stored from them under /incomplete/. Never mixed with the complete runs.
QStringList incompleteRuns(const QString& location, Study* study)
{
    QStringList lines;
    // Journals are looked for just when the location is a file; for a study folder the search
    // below /incomplete/ is all there is.
    if (QFileInfo(location).isFile()) {
        for (const RunJournal::Found& run : RunJournal::find(location)) {
            if (study->project() && RunJournal::isFinished(run, study->project()))
                continue; // saved; only the journal's removal was cut short
            // Training answers are left out, so the number tells how many answers count for the
            // evaluation.
            int answers = 0;
            for (const RunJournal::Answer& a : run.answers)
                answers += a.training ? 0 : 1;
            lines << QStringLiteral("the run of %1 started %2 did not finish: %3 evaluation answer(s)%4 are kept in its journal %5; "
                                    "open the archive in korvo to resume the run or store it as incomplete")
                         .arg(run.header.user, run.header.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                         .arg(answers)
                         .arg(run.interruption.isEmpty() ? QString() : QStringLiteral(" (interrupted: %1)").arg(run.interruption),
                              QDir::toNativeSeparators(run.path));
        }
    }
    // These were already stored in the study, so they are found for archives and folders alike.
    for (const QString& file : study->files(RunJournal::IncompletePath, {QStringLiteral("*.csv")}))
        lines << QStringLiteral("%1 holds the partial results of a run that did not finish").arg(study->display(RunJournal::IncompletePath + file));
    return lines;
}

int runCheck(const QCommandLineParser&, const QStringList& args, Console& console)
{
    QString error;
    ProgressBar bar(console.err(), console.errIsTerminal());
    // A folder is packed and opened as an archive, so that what is checked is what a run would
    // open, including faults that come from the packing.
    std::unique_ptr<Study> study = Study::openAsArchive(args.at(0), &error, &bar);
    if (!study) {
        // The bar's line has to end before the error is printed, as both go to standard error.
        bar.interrupt();
        return failure(console, QStringLiteral("check"), error);
    }
    StudyChecker checker(study.get());
    checker.run(&bar);
    bar.end();
    checker.print(console.out());
    // Searched by the path the user gave: for a folder the study was opened from a packed copy,
    // which has no journals of its own beside it.
    for (const QString& line : incompleteRuns(args.at(0), study.get()))
        console.out() << args.at(0) << ": note: " << line << '\n';
    console.out().flush();
    // The status depends on the checker alone; unfinished runs are notes and do not make a study
    // fail.
    return checker.passed() ? KvoxOk : KvoxProblems;
}

QString decodeResults(const QByteArray& content)
{
    // The program writes UTF-8; older files may be Latin-1.
    QTextCodec::ConverterState state;
    // One invalid sequence is enough to read the whole file as Latin-1. An "é" stored as the
    // single byte 0xE9 before a plain letter, for example, is not valid UTF-8. Plain ASCII reads
    // the same either way.
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(content.constData(), content.size(), &state);
    return state.invalidChars == 0 ? text : QString::fromLatin1(content);
}

// Each evaluation question's time limit in seconds (-1: none), from the study's evaluation file.
bool questionLimits(const Study& study, QMap<unsigned int, int>* limits)
{
    // Returns false when the file is absent, cannot be opened or cannot be read as an evaluation
    // file; runResults then passes on a null pointer, and time-outs are judged without limits.
    QFile file(study.localPath(EvaluationConstants::EVALUATION_XMLFILE));
    EvaluationFile::Contents contents;
    if (!study.exists(EvaluationConstants::EVALUATION_XMLFILE) || !file.open(QIODevice::ReadOnly)
        || !EvaluationFile::read(file.readAll(), &contents))
        return false;
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups)) {
        for (const EvaluationFile::QuestionRecord& question : group)
            limits->insert(question.idValue(), question.timeToAnswer(question.answerDuration));
    }
    return true;
}


// A source or file that fails is reported and skipped, and the rest is still gathered: status
// remembers the fault until the end. Rows are completed source by source, then written as one
// table and summed up together.
int runResults(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    const QString command = QStringLiteral("results");
    QList<ResultRow> rows;
    QStringList participants;
    int status = KvoxOk;
    const QString prefix = EvaluationConstants::RESULTS_PREFIX;
    const QStringList pattern = {prefix + QStringLiteral("*.csv")};
    QStringList incomplete;
    for (const QString& source : args) {
        QString error;
        std::unique_ptr<Study> study = Study::open(source, &error);
        if (!study) {
            console.error(command, error);
            status = KvoxProblems;
            continue;
        }
        // With several sources each line says which one it is about; with one source that would be
        // noise.
        for (const QString& line : incompleteRuns(source, study.get()))
            incomplete << (args.size() > 1 ? QStringLiteral("%1: %2").arg(source, line) : line);
        // A study keeps them in /results/; the results dialog's zip, or a folder of results
        // files, holds them at its top.
        QString folder = EvaluationConstants::RESULTS_PATH;
        QStringList files = study->files(folder, pattern);
        // The top level is searched just when there is no results folder at all. A study whose
        // results folder is empty is reported as having no results, and its other files are not
        // searched.
        if (files.isEmpty() && !study->isDir(folder)) {
            folder = QStringLiteral("/");
            files = study->files(folder, pattern);
        }
        if (files.isEmpty()) {
            console.error(command, QStringLiteral("%1: no results file (%2%3*.csv)").arg(source, EvaluationConstants::RESULTS_PATH, prefix));
            status = KvoxProblems;
            continue;
        }
        // Kept apart from rows because limits and design belong to this source: question 1 of
        // another study may have another limit.
        QList<ResultRow> fromSource;
        for (const QString& file : files) {
            const QString path = folder + file;
            // Takes the name out from between the prefix and the 4 characters of ".csv":
            // "r_ann.csv" has 9 characters, 9 - 2 - 4 = 3, which gives "ann".
            const QString participant = file.mid(prefix.size(), file.size() - prefix.size() - 4);
            QFile in(study->localPath(path));
            if (!in.open(QIODevice::ReadOnly)) {
                console.error(command, QStringLiteral("%1: cannot read").arg(study->display(path)));
                status = KvoxProblems;
                continue;
            }
            // Marks where this file's rows begin: if ann's file gave three rows, bob's start at 3.
            // The origin and the log measures are then set from there on and not on the rows of
            // others.
            const int before = fromSource.size();
            // The parser expects UTF-8, so the content is encoded again after the guess. When it
            // fails it must have added no rows, since this loop does not take any back.
            if (!parseResultsFile(participant, decodeResults(in.readAll()).toUtf8(), study->display(path), &fromSource, &error)) {
                console.error(command, error + QStringLiteral(" (file left out)"));
                status = KvoxProblems;
                continue;
            }
            for (int i = before; i < fromSource.size(); ++i)
                fromSource[i].origin = source;
            // Added after the parsing succeeded. With several sources the name carries its source,
            // so that two people of the same name can be told apart.
            participants << (args.size() > 1 ? QStringLiteral("%1 (%2)").arg(participant, source) : participant);
            // A damaged log costs just its own columns: the rows stay, the fault is reported and
            // the status changes.
            if (!addLogMeasures(*study, participant, fromSource.begin() + before, fromSource.end(), &error)) {
                console.error(command, error + QStringLiteral(" (its columns left empty)"));
                status = KvoxProblems;
            }
        }
        // A study's own evaluation file tells a time-out from a script that failed early.
        QMap<unsigned int, int> limits;
        const bool knowsLimits = questionLimits(*study, &limits);
        // Must come before the table and the summary are written: measured() depends on the mark,
        // and with it the time column and the median.
        markTimeOuts(fromSource, knowsLimits ? &limits : nullptr);
        // On failure the rows are kept without their slots, and the command ends with the status
        // for problems.
        if (!addDesignColumns(*study, &fromSource, &error)) {
            console.error(command, error + QStringLiteral(" (no slots given)"));
            status = KvoxProblems;
        }
        rows += fromSource;
    }

    const QString output = parser.value(QStringLiteral("output"));
    QTextStream* summaryStream = &console.out();
    // Without a file, or with "-", the table takes standard output and the summary moves to
    // standard error, so that a pipe receives pure CSV.
    if (output.isEmpty() || output == QLatin1String("-")) {
        writeTidyCsv(rows, console.out());
        summaryStream = &console.err();
    } else {
        // The output file is replaced at commit(). That happens while stream is still alive, so
        // writeTidyCsv has to have flushed its rows by then.
        QSaveFile file(output);
        if (!file.open(QIODevice::WriteOnly))
            return failure(console, command, QStringLiteral("%1: %2").arg(output, file.errorString()));
        QTextStream stream(&file);
        // Set explicitly, since a Qt 5 text stream otherwise writes in the encoding of the locale.
        stream.setCodec("UTF-8");
        writeTidyCsv(rows, stream);
        if (!file.commit())
            return failure(console, command, QStringLiteral("%1: %2").arg(output, file.errorString()));
    }
    writeSummary(summarise(rows), participants, *summaryStream);
    // Listed after the summary and without effect on the status: a run that did not finish is no
    // fault of the results files.
    if (!incomplete.isEmpty()) {
        *summaryStream << "Incomplete runs, not in the results above:\n";
        for (const QString& line : incomplete)
            *summaryStream << "  " << line << '\n';
        summaryStream->flush();
    }
    return status;
}

// Turns the options into a ReportRequest and checks them; reading the sources and writing the page
// are left to runReport, whose status is returned.
int runReportCommand(const QCommandLineParser& parser, const QStringList& args, Console& console)
{
    const QString command = QStringLiteral("report");
    ReportRequest request;
    request.sources = args;
    request.output = parser.value(QStringLiteral("output"));
    request.lang = parser.value(QStringLiteral("lang"));
    if (request.output.isEmpty())
        return usageError(console, command, QStringLiteral("-o FILE is required"));
    // The option table gives "en" as the default, so this refuses just what the user typed.
    if (request.lang != QLatin1String("en") && request.lang != QLatin1String("fr"))
        return usageError(console, command, QStringLiteral("unknown language %1 (en or fr)").arg(request.lang));
    return runReport(request, console);
}

const QList<Command>& commands()
{
    // Built once, at the first call, and kept until the program ends, so the pointers findCommand
    // hands out stay valid. An entry gives name, help, least and greatest number of arguments,
    // options and run function, in the order of the struct.
    static const QList<Command> list = {
        {"new", kNewHelp, 1, 1, nullptr, runNew},
        {"pack", kPackHelp, 2, 2,
         [](QCommandLineParser& p) {
             // Without a value name an option is a plain switch, asked for with isSet().
             p.addOption({QStringLiteral("keep-results"), QString()});
             p.addOption({QStringLiteral("force"), QString()});
         },
         runPack},
        {"unpack", kUnpackHelp, 2, 2, nullptr, runUnpack},
        {"import-graph", kImportHelp, 3, 3,
         [](QCommandLineParser& p) {
             // The third argument names a value and so makes the option expect one, which value()
             // returns.
             p.addOption({QStringLiteral("format"), QString(), QStringLiteral("format")});
             // The fourth argument is the default, which lets runImportGraph read the layout
             // without asking whether it was given.
             p.addOption({QStringLiteral("layout"), QString(), QStringLiteral("layout"), QStringLiteral("auto")});
             p.addOption({QStringLiteral("seed"), QString(), QStringLiteral("seed")});
             p.addOption({QStringLiteral("replace"), QString()});
             p.addOption({QStringLiteral("directed"), QString()});
         },
         runImportGraph},
        {"add-view", kAddViewHelp, 1, 1,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("graph"), QString(), QStringLiteral("name")});
             p.addOption({QStringLiteral("subgraph"), QString(), QStringLiteral("id")});
             // May be given several times; runAddView reads them all with values(), in the order
             // of the command line.
             p.addOption({QStringLiteral("set"), QString(), QStringLiteral("key=value")});
         },
         runAddView},
        {"design", kDesignHelp, 1, 1, addDesignOptions, runDesign},
        {"check", kCheckHelp, 1, 1, nullptr, runCheck},
        {"results", kResultsHelp, 1, INT_MAX,
         [](QCommandLineParser& p) { p.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QString(), QStringLiteral("file")}); },
         runResults},
        {"report", kReportHelp, 1, 1000,
         [](QCommandLineParser& p) {
             // Two names for one option: "-o" is what the user types, and the code asks for it as
             // "output".
             p.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QString(), QStringLiteral("file")});
             p.addOption({QStringLiteral("lang"), QString(), QStringLiteral("language"), QStringLiteral("en")});
         },
         runReportCommand},
    };
    return list;
}

// Compares whole names, with case. Returns null for an unknown name, which both callers in runKvox
// test for.
const Command* findCommand(const QString& name)
{
    for (const Command& command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace

// The first argument is handled by hand, since it decides which options the parser has to know.
// Each way out returns an exit status; nothing here ends the program itself.
int runKvox(const QStringList& arguments, Console& console)
{
    if (arguments.isEmpty()) {
        console.err() << kMainHelp;
        console.err().flush();
        return KvoxUsage;
    }
    const QString name = arguments.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        // "kvox help pack" prints the help of pack. An unknown name after help falls back to the
        // main help, and the status is still that of success.
        const Command* about = arguments.size() > 1 ? findCommand(arguments.at(1)) : nullptr;
        console.out() << (about ? about->help : kMainHelp);
        console.out().flush();
        return KvoxOk;
    }
    if (name == QLatin1String("--version")) {
        console.out() << "kvox 1.0\n";
        console.out().flush();
        return KvoxOk;
    }
    const Command* command = findCommand(name);
    if (!command) {
        console.err() << "kvox: unknown command \"" << name << "\"\n\n" << kMainHelp;
        console.err().flush();
        return KvoxUsage;
    }

    QCommandLineParser parser;
    // Lets a long name be written with one dash: "-force" is read as "--force" and not as the
    // letters f, o, r, c, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    // Empty for entries with nullptr in the table, and calling an empty std::function would throw.
    if (command->options)
        command->options(parser);
    // parse() skips the first element as the program's name, so one is put in front while the
    // command's own name is dropped. Unlike process(), it reports an error instead of ending the
    // program.
    if (!parser.parse(QStringList(QStringLiteral("kvox")) + arguments.mid(1)))
        return usageError(console, name, parser.errorText());
    // Asked before the arguments are counted, so that "kvox pack --help" works without DIR and
    // ARCHIVE.
    if (parser.isSet(QStringLiteral("help"))) {
        console.out() << command->help;
        console.out().flush();
        return KvoxOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < command->minArguments || positional.size() > command->maxArguments) {
        // The first line of the help is the usage line, so a wrong count for pack gives "missing
        // arguments; Usage: kvox pack ..." with the options it takes.
        const QString first = QString::fromLatin1(command->help).section(QLatin1Char('\n'), 0, 0);
        return usageError(console, name, positional.size() < command->minArguments ? QStringLiteral("missing arguments; %1").arg(first)
                                                                                   : QStringLiteral("too many arguments; %1").arg(first));
    }
    return command->run(parser, positional, console);
}
