/*
 * Plans in which order each participant slot meets the question groups and, if wanted, the
 * questions within each group. make builds a plan from a kind of design, a seed and a number of
 * participants; toJson and fromJson carry it to and from a file, and table prints it as text.
 * Inside the calculations groups and questions are indices from 0, while a slot stores group
 * numbers from 1 and question ids. fromJson checks the form of a file only; verify then compares a
 * plan with the evaluation's groups and counts whether its orders keep the promised balance.
 * cycleLength is the common measure: balance is judged over whole cycles of that many slots.
 */
#include "StudyDesign.h"

#include <ProjectLayout.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <random>

// A reference: bound before any dynamic initialisation, whatever the order of the libraries.
const QString& StudyDesign::FILE_PATH = kvo::ProjectLayout::DESIGN_FILE;

namespace {

const int FormatVersion = 1;
// The same limit holds for a plan being made and for a file being read.
const int MaxSlots = 100000;
// Applies only when the caller gives no number of participants and make picks one itself.
const int DefaultSlotsLimit = 1000;
const int MaxAllOrdersItems = 8; // 8! = 40320 orders
// Compared with the size of the data before it is parsed.
const qint64 MaxFileBytes = 64 * 1024 * 1024;

// The standard fixes mt19937's output; reducing it by modulo keeps orders the same on every
// platform, which uniform_int_distribution does not promise.
int below(std::mt19937& rng, int n)
{
    // n must be at least 1, since modulo 0 is undefined; shuffle passes 2 or more. The result lies
    // between 0 and n - 1.
    return int(rng() % quint32(n));
}

void shuffle(QVector<int>& items, std::mt19937& rng)
{
    // Goes down from the last item and swaps each with one at or before it, itself included. The
    // number and order of the draws decide what a seed yields, so changing this loop changes the
    // random plans made from existing seeds.
    for (int i = items.size() - 1; i > 0; --i)
        std::swap(items[i], items[below(rng, i + 1)]);
}

QVector<int> identity(int n)
{
    QVector<int> items(n);
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// Builds one full cycle of orders as rows of indices from 0. For n of 2 or more the row count
// equals cycleLength, and the two must change together, because orders repeats these rows while
// make and verify reckon with that length. There is at least one row, so callers may take a modulo
// by the size.
QVector<QVector<int>> cycleOf(StudyDesign::Kind kind, int n)
{
    QVector<QVector<int>> rows;
    switch (kind) {
    case StudyDesign::Latin:
    case StudyDesign::Random:
        for (int r = 0; r < n; ++r) {
            QVector<int> row(n);
            // Each row starts one further on. For n of 3 the rows are 0 1 2, 1 2 0 and 2 0 1, so
            // each item takes each position once.
            for (int j = 0; j < n; ++j)
                row[j] = (r + j) % n;
            rows.append(row);
        }
        break;
    case StudyDesign::BalancedLatin: {
        // First row 0, 1, n-1, 2, n-2, ...; the others add r modulo n.
        QVector<int> first(n);
        // For n of 4 this gives 0, 1, 3, 2, and the rows 0132, 1203, 2310 and 3021, in which each
        // ordered pair of neighbours occurs exactly once. The modulo turns the n computed for j of
        // 0 into item 0.
        for (int j = 0; j < n; ++j)
            first[j] = j % 2 ? (j + 1) / 2 : (n - j / 2) % n;
        for (int r = 0; r < n; ++r) {
            QVector<int> row(n);
            for (int j = 0; j < n; ++j)
                row[j] = (first[j] + r) % n;
            rows.append(row);
        }
        if (n % 2) {
            // An odd square is balanced only with its mirror.
            for (int r = 0; r < n; ++r) {
                // Works on a copy and counts only to n, so the mirrored rows being appended are
                // not mirrored again. For n of 3 the six rows hold each ordered pair of neighbours
                // twice.
                QVector<int> mirrored = rows.at(r);
                std::reverse(mirrored.begin(), mirrored.end());
                rows.append(mirrored);
            }
        }
        break;
    }
    case StudyDesign::AllOrders: {
        QVector<int> row = identity(n);
        // Starts from the sorted order, so next_permutation runs through all n! orders and returns
        // false when it wraps round. The first order is appended before the first step, which also
        // gives n of 0 its single empty order.
        do
            rows.append(row);
        while (std::next_permutation(row.begin(), row.end()));
        break;
    }
    case StudyDesign::None:
        break;
    }
    if (rows.isEmpty())
        rows.append(QVector<int>()); // n of 0: one empty order
    return rows;
}

// True if order holds each number from 0 to n - 1 exactly once. With the size equal to n, ruling
// out repeats and values out of range is enough. The -1 that indexOf gives for an unknown id is
// refused here too.
bool isPermutation(const QVector<int>& order, int n)
{
    if (order.size() != n)
        return false;
    QVector<bool> seen(n, false);
    for (int item : order) {
        if (item < 0 || item >= n || seen[item])
            return false;
        seen[item] = true;
    }
    return true;
}

QString idList(const QVector<unsigned>& ids)
{
    QStringList texts;
    for (unsigned id : ids)
        texts << QString::number(id);
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
}

// Gives each group its own seed, so that groups of equal size do not get the same random question
// orders. The product wraps within 32 bits, and group + 1 keeps group 0 from using the plan's seed
// unchanged.
quint32 withinSeed(quint32 seed, int group)
{
    return seed ^ (0x9E3779B9u * quint32(group + 1));
}

bool readInt(const QJsonValue& value, qint64 low, qint64 high, qint64* out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // JSON numbers arrive as doubles, so whole numbers are told by converting there and back: 2.5
    // becomes 2 and is refused. Both bounds are included, and out is written only on success.
    if (d != double(qint64(d)) || d < double(low) || d > double(high))
        return false;
    *out = qint64(d);
    return true;
}

bool readIds(const QJsonValue& value, QVector<unsigned>* ids)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue& item : value.toArray()) {
        qint64 id = 0;
        // The upper bound is the largest 32-bit value, so the cast to unsigned loses nothing. On
        // failure the ids read before stay in the list; callers pass a fresh list and drop it.
        if (!readInt(item, 0, 0xFFFFFFFFll, &id))
            return false;
        ids->append(unsigned(id));
    }
    return true;
}

} // namespace

QString StudyDesign::kindName(Kind kind)
{
    switch (kind) {
    case Latin:
        return QStringLiteral("latin");
    case BalancedLatin:
        return QStringLiteral("balanced-latin");
    case AllOrders:
        return QStringLiteral("all-orders");
    case Random:
        return QStringLiteral("random");
    case None:
        // None has no name: the result is an empty string, and toJson leaves the within-group
        // entries out for that kind.
        break;
    }
    return QString();
}

StudyDesign::Kind StudyDesign::kindFromName(const QString& name, bool* ok)
{
    *ok = true;
    // Compares with kindName, so each name is written in one place. None is not among the choices,
    // so a file cannot ask for it by name.
    for (Kind kind : {Latin, BalancedLatin, AllOrders, Random}) {
        if (name == kindName(kind))
            return kind;
    }
    *ok = false;
    return None;
}

QString StudyDesign::balanceName(Balance balance)
{
    // toJson writes these words and fromJson demands the same ones, so changing one makes files
    // already written unreadable.
    switch (balance) {
    case Positions:
        return QStringLiteral("positions");
    case CarryOver:
        return QStringLiteral("carry-over");
    case EveryOrder:
        return QStringLiteral("every-order");
    case NoBalance:
        break;
    }
    return QStringLiteral("none");
}

StudyDesign::Balance StudyDesign::balanceOf(Kind kind)
{
    switch (kind) {
    case Latin:
    // Random promises as much as Latin, because orders draws it from shuffled Latin squares and
    // not from independent shuffles.
    case Random:
        return Positions;
    case BalancedLatin:
        return CarryOver;
    case AllOrders:
        return EveryOrder;
    case None:
        break;
    }
    return NoBalance;
}

int StudyDesign::cycleLength(Kind kind, int n)
{
    // With no items or one item there is a single order, so every slot is a whole cycle.
    if (n <= 1 || kind == None)
        return 1;
    switch (kind) {
    case BalancedLatin:
        // An odd number needs the mirrored rows as well: 5 items take 10 slots, 4 items take 4.
        return n % 2 ? 2 * n : n;
    case AllOrders: {
        // An int holds factorials up to 12! = 479001600. make allows at most 8 items, which gives
        // 40320.
        int f = 1;
        for (int i = 2; i <= n; ++i)
            f *= i;
        return f;
    }
    default:
        return n;
    }
}

int StudyDesign::withinCycle(int group) const
{
    if (_withinKind == None || group < 0 || group >= _questionGroups.size())
        return 1;
    // A question order is kept for a whole cycle of group orders, so the lengths multiply.
    // Example: 4 groups in balanced-latin order (4) and 3 questions in latin order (3) give 12
    // slots.
    return cycleLength(_groupKind, _questionGroups.size()) * cycleLength(_withinKind, _questionGroups.at(group).size());
}

QVector<QVector<int>> StudyDesign::orders(Kind kind, int n, int count, quint32 seed)
{
    const QVector<QVector<int>> cycle = cycleOf(kind, n);
    QVector<QVector<int>> result;
    result.reserve(count);
    // The fixed kinds repeat their cycle and ignore the seed: with 3 rows, slot 7 gets row 1.
    if (kind != Random) {
        for (int s = 0; s < count; ++s)
            result.append(cycle.at(s % cycle.size()));
        return result;
    }
    // Shuffling the rows, the positions and the items of a Latin square leaves it a Latin square.
    std::mt19937 rng(seed);
    // Each pass draws a new square and the last may be cut short: 7 orders of 3 items take two
    // whole squares and one row of a third. Each whole group of n slots thus still forms a Latin
    // square.
    while (result.size() < count) {
        QVector<int> rows = identity(cycle.size()), columns = identity(n), items = identity(n);
        shuffle(rows, rng);
        shuffle(columns, rng);
        shuffle(items, rng);
        for (int r = 0; r < rows.size() && result.size() < count; ++r) {
            QVector<int> order(n);
            // Reads a shuffled row through shuffled columns, then renames the items. Example:
            // square row 2 of n = 3 is 2 0 1; columns 1 0 2 make it 0 2 1, and items 2 0 1 turn
            // that into 2 1 0.
            for (int j = 0; j < n; ++j)
                order[j] = items.at(cycle.at(rows.at(r)).at(columns.at(j)));
            result.append(order);
        }
    }
    return result;
}

// Tests orders by counting, without relying on how they were made, so plans read from a file are
// judged the same way. Each order must be a permutation, whatever the balance; after that only
// whole cycles are counted, and leftover slots at the end are passed over. why may be null;
// otherwise it gets the first reason found.
bool StudyDesign::holds(Balance balance, const QVector<QVector<int>>& orders, int n, int cycle, QString* why)
{
    QString ignored;
    QString& reason = why ? *why : ignored;
    for (int s = 0; s < orders.size(); ++s) {
        if (!isPermutation(orders.at(s), n)) {
            reason = QStringLiteral("slot %1 is not an order of all %2").arg(s).arg(n);
            return false;
        }
    }
    if (balance == NoBalance || n <= 1 || cycle < 1)
        return true;
    for (int start = 0; start + cycle <= orders.size(); start += cycle) {
        const QString where = QStringLiteral("slots %1 to %2").arg(start).arg(start + cycle - 1);
        if (balance == EveryOrder) {
            const int all = cycleLength(AllOrders, n);
            QMap<QVector<int>, int> seen;
            for (int s = start; s < start + cycle; ++s)
                ++seen[orders.at(s)];
            for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
                // Each possible order must occur, and equally often. The cycle may be a multiple
                // of n!: with 2 latin groups and 3 questions in all orders it is 2 × 6 = 12, so
                // each of the 6 orders must occur twice.
                if (cycle % all || seen.size() != all || it.value() != cycle / all) {
                    reason = QStringLiteral("%1: %2 of the %3 orders, not each of them %4 times")
                                 .arg(where).arg(seen.size()).arg(all).arg(cycle / all);
                    return false;
                }
            }
            // Every order occurring equally often already implies equal positions and neighbours,
            // so the counts below are not needed.
            continue;
        }
        if (cycle % n) {
            reason = QStringLiteral("a cycle of %1 cannot place %2 items equally often").arg(cycle).arg(n);
            return false;
        }
        // A flat table of n by n counts, one row per item: for n of 4, item 2 in position 1 is
        // counted at 2 * 4 + 1 = 9.
        QVector<int> at(n * n, 0);
        for (int s = start; s < start + cycle; ++s) {
            for (int p = 0; p < n; ++p)
                ++at[orders.at(s).at(p) * n + p];
        }
        for (int item = 0; item < n; ++item) {
            for (int p = 0; p < n; ++p) {
                // A cycle gives each position cycle / n times to each item. For 3 questions and a
                // cycle of 12 that is 4.
                if (at[item * n + p] != cycle / n) {
                    reason = QStringLiteral("%1: item %2 is in position %3 %4 times, not %5")
                                 .arg(where).arg(item + 1).arg(p + 1).arg(at[item * n + p]).arg(cycle / n);
                    return false;
                }
            }
        }
        if (balance != CarryOver)
            continue;
        const int pairs = n * (n - 1);
        if ((cycle * (n - 1)) % pairs) {
            reason = QStringLiteral("a cycle of %1 cannot put every ordered pair of %2 items side by side equally often").arg(cycle).arg(n);
            return false;
        }
        QVector<int> next(n * n, 0);
        for (int s = start; s < start + cycle; ++s) {
            // Counts what directly follows what, which gives n - 1 pairs per order; the last
            // position has no successor.
            for (int p = 0; p + 1 < n; ++p)
                ++next[orders.at(s).at(p) * n + orders.at(s).at(p + 1)];
        }
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                // An item cannot follow itself in a permutation, so the diagonal is skipped. For
                // the others, 4 items in a cycle of 4 give 4 * 3 / 12 = 1, and 3 items in a cycle
                // of 6 give 6 * 2 / 6 = 2.
                if (a != b && next[a * n + b] != cycle * (n - 1) / pairs) {
                    reason = QStringLiteral("%1: item %2 comes right before item %3 %4 times, not %5")
                                 .arg(where).arg(a + 1).arg(b + 1).arg(next[a * n + b]).arg(cycle * (n - 1) / pairs);
                    return false;
                }
            }
        }
    }
    return true;
}

// Builds the plan in a local object and hands it over at the end, so design stays as it was when
// false is returned and error holds the reason. The same arguments give the same plan. A
// participants value of 0 or less lets the method choose the number of slots.
bool StudyDesign::make(Kind groupKind, Kind withinKind, const QVector<QVector<unsigned>>& questionGroups,
                       int participants, quint32 seed, StudyDesign* design, QString* error)
{
    const int groups = questionGroups.size();
    if (groupKind == None) {
        *error = QStringLiteral("the groups need a kind of design");
        return false;
    }
    if (groups == 0) {
        *error = QStringLiteral("the evaluation file has no question group");
        return false;
    }
    // Checked before any call of cycleLength, whose factorial grows too fast for large counts.
    if (groupKind == AllOrders && groups > MaxAllOrdersItems) {
        *error = QStringLiteral("all orders of %1 groups are too many to run; use balanced-latin").arg(groups);
        return false;
    }
    for (int g = 0; withinKind == AllOrders && g < groups; ++g) {
        if (questionGroups.at(g).size() > MaxAllOrdersItems) {
            *error = QStringLiteral("all orders of the %1 questions of group %2 are too many to run; use balanced-latin")
                         .arg(questionGroups.at(g).size()).arg(g + 1);
            return false;
        }
    }
    int count = participants;
    if (count <= 0) {
        // Whole cycles of the group orders and of every group's question orders, when that stays runnable.
        const qint64 groupCycle = cycleLength(groupKind, groups);
        qint64 whole = groupCycle;
        for (int g = 0; withinKind != None && g < groups; ++g) {
            const qint64 cycle = groupCycle * cycleLength(withinKind, questionGroups.at(g).size());
            // Least common multiple, dividing first to keep the product small. Example: 2 latin
            // groups with 3 and 4 questions, also latin, have cycles of 6 and 8; whole goes from 2
            // to 6 to 24, so 24 slots balance everything.
            whole = whole / std::gcd(whole, cycle) * cycle;
            // Stops early, since further groups could only make the number larger.
            if (whole > DefaultSlotsLimit)
                break;
        }
        // Above the limit only the group orders get a whole cycle: 4 balanced-latin groups with 7,
        // 9 and 11 questions among them, in latin order, would need at least 2772 slots, so 4 are
        // made. That single cycle may itself exceed the limit: 7 groups in all orders give 5040.
        count = whole <= DefaultSlotsLimit ? int(whole) : cycleLength(groupKind, groups);
    }
    // Covers a number given by the caller as well as the one chosen above.
    if (count > MaxSlots) {
        *error = QStringLiteral("%1 participant slots are more than the %2 a design may hold").arg(count).arg(MaxSlots);
        return false;
    }

    StudyDesign plan;
    plan._groupKind = groupKind;
    plan._withinKind = withinKind;
    plan._seed = seed;
    plan._questionGroups = questionGroups;
    const QVector<QVector<int>> groupOrders = orders(groupKind, groups, count, seed);
    // A question order lasts a whole cycle of group orders, so that each group order meets
    // every question order: otherwise a group's first question would follow its place.
    const int groupCycle = cycleLength(groupKind, groups);
    QVector<QVector<QVector<int>>> withinOrders;
    if (withinKind != None) {
        // The largest index used below is (count - 1) / groupCycle, so one order more than the
        // quotient is always enough, also when the last cycle is cut short. For 24 slots and a
        // cycle of 2, 13 orders are made and 0 to 11 are used.
        for (int g = 0; g < groups; ++g)
            withinOrders.append(orders(withinKind, questionGroups.at(g).size(), count / groupCycle + 1, withinSeed(seed, g)));
    }
    for (int s = 0; s < count; ++s) {
        Slot slot;
        // groupOrders counts from 0, while the slot stores numbers from 1. The question lists are
        // appended in the order in which this slot meets the groups, so questions at i belongs to
        // the group at place i, not to group i.
        for (int g : groupOrders.at(s)) {
            slot.groups.append(g + 1);
            if (withinKind == None)
                continue;
            QVector<unsigned> ids;
            // The division keeps the question order fixed during a cycle of group orders: with a
            // cycle of 2, slots 0 and 1 use order 0, and slots 2 and 3 use order 1.
            for (int q : withinOrders.at(g).at(s / groupCycle))
                ids.append(questionGroups.at(g).at(q));
            slot.questions.append(ids);
        }
        plan._slots.append(slot);
    }
    *design = plan;
    return true;
}

// Sorts its findings by weight: faults mean that the plan does not fit the evaluation or is not
// made of proper orders, unbalanced means that it breaks the balance its kind promises, and notes
// tell of an unfinished last cycle. Balance is judged only when there are no faults, since
// counting needs complete orders of matching groups.
StudyDesign::Verdict StudyDesign::verify(const QVector<QVector<unsigned>>& questionGroups) const
{
    Verdict verdict;
    QStringList* problems = &verdict.faults;
    const int groups = _questionGroups.size();
    if (groups != questionGroups.size()) {
        problems->append(QStringLiteral("the design is for %1 question groups, the evaluation file has %2")
                             .arg(groups).arg(questionGroups.size()));
        // With different numbers of groups the comparison by index below would run past the
        // shorter list.
        return verdict;
    }
    for (int g = 0; g < groups; ++g) {
        // The order of the ids counts too: 3, 5 in the design against 5, 3 in the evaluation file
        // is a fault.
        if (_questionGroups.at(g) != questionGroups.at(g))
            problems->append(QStringLiteral("group %1: the design lists questions %2, the evaluation file %3")
                                 .arg(g + 1).arg(idList(_questionGroups.at(g)), idList(questionGroups.at(g))));
    }
    if (!problems->isEmpty())
        return verdict;

    // Group orders, then each group's question orders, as orders of indices.
    QVector<QVector<int>> groupOrders;
    QVector<QVector<QVector<int>>> withinOrders(groups);
    for (int s = 0; s < _slots.size(); ++s) {
        const Slot& slot = _slots.at(s);
        QVector<int> order;
        for (int g : slot.groups)
            order.append(g - 1);
        if (!isPermutation(order, groups)) {
            problems->append(QStringLiteral("slot %1: the group order is not an order of the %2 groups").arg(s).arg(groups));
            // A slot left out here shifts the ones after it in groupOrders. That does no harm,
            // because any fault ends the method before the orders are judged.
            continue;
        }
        groupOrders.append(order);
        if (_withinKind == None)
            continue;
        if (slot.questions.size() != groups) {
            problems->append(QStringLiteral("slot %1: it gives question orders for %2 of the %3 groups")
                                 .arg(s).arg(slot.questions.size()).arg(groups));
            continue;
        }
        for (int i = 0; i < groups; ++i) {
            // Undoes the layout of the slot: its i-th list belongs to the group met in place i.
            // Collecting by g then gives the orders of one group in slot order, which is what the
            // cycle count needs.
            const int g = order.at(i);
            QVector<int> indices;
            // An unknown id becomes -1 and a repeated id gives the same index twice; isPermutation
            // refuses both.
            for (unsigned id : slot.questions.at(i))
                indices.append(_questionGroups.at(g).indexOf(id));
            if (!isPermutation(indices, _questionGroups.at(g).size())) {
                problems->append(QStringLiteral("slot %1: the questions %2 of group %3 are not an order of its questions %4")
                                     .arg(s).arg(idList(slot.questions.at(i))).arg(g + 1).arg(idList(_questionGroups.at(g))));
                continue;
            }
            withinOrders[g].append(indices);
        }
    }
    if (!problems->isEmpty())
        return verdict;

    // Counts the whole cycles through holds, then notes a remainder that holds does not look at.
    // Example: 10 orders in cycles of 4 are judged as slots 0 to 7, and the note says that the
    // last 2 are not balanced.
    auto judge = [&](Kind kind, const QVector<QVector<int>>& ordersOf, int n, int cycle, const QString& what) {
        QString why;
        if (!holds(balanceOf(kind), ordersOf, n, cycle, &why)) {
            verdict.unbalanced.append(QStringLiteral("%1 are not balanced as %2 promises (%3): %4")
                                 .arg(what, kindName(kind), balanceName(balanceOf(kind)), why));
            return;
        }
        if (n > 1 && ordersOf.size() % cycle)
            verdict.notes.append(QStringLiteral("%1: the %2 slots are not a whole number of cycles of %3, so the last %4 are not balanced")
                              .arg(what).arg(ordersOf.size()).arg(cycle).arg(ordersOf.size() % cycle));
    };
    judge(_groupKind, groupOrders, groups, cycleLength(_groupKind, groups), QStringLiteral("the group orders"));
    // Question orders are judged over withinCycle, not over their own cycleLength, because make
    // keeps each one for a whole cycle of group orders.
    if (_withinKind != None) {
        for (int g = 0; g < groups; ++g)
            judge(_withinKind, withinOrders.at(g), _questionGroups.at(g).size(), withinCycle(g),
                  QStringLiteral("the question orders of group %1").arg(g + 1));
    }
    return verdict;
}

QByteArray StudyDesign::toJson() const
{
    // Written by hand so that each slot stands on one line: the file reads as the plan's table.
    auto compact = [](const QJsonValue& value) {
        return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    };
    auto ids = [](const QVector<unsigned>& list) {
        QJsonArray array;
        // The ids go in as 64-bit integers, so those above the range of int keep their value.
        for (unsigned id : list)
            array.append(qint64(id));
        return array;
    };
    QByteArray out = "{\n";
    out += "  \"design\": " + QByteArray::number(FormatVersion) + ",\n";
    out += "  \"groups\": \"" + kindName(_groupKind).toUtf8() + "\",\n";
    out += "  \"groupBalance\": \"" + balanceName(balanceOf(_groupKind)).toUtf8() + "\",\n";
    // Both entries are left out together when questions have no planned order; fromJson tests for
    // withinGroups with contains and asks for withinBalance only then.
    if (_withinKind != None) {
        out += "  \"withinGroups\": \"" + kindName(_withinKind).toUtf8() + "\",\n";
        out += "  \"withinBalance\": \"" + balanceName(balanceOf(_withinKind)).toUtf8() + "\",\n";
    }
    out += "  \"seed\": " + QByteArray::number(_seed) + ",\n";
    QJsonArray groups;
    for (const QVector<unsigned>& group : _questionGroups)
        groups.append(ids(group));
    out += "  \"questionGroups\": " + compact(groups) + ",\n";
    out += "  \"slots\": [\n";
    for (int s = 0; s < _slots.size(); ++s) {
        QJsonArray order;
        for (int g : _slots.at(s).groups)
            order.append(g);
        out += "    {\"slot\": " + QByteArray::number(s) + ", \"groups\": " + compact(order);
        if (_withinKind != None) {
            QJsonArray questions;
            for (const QVector<unsigned>& group : _slots.at(s).questions)
                questions.append(ids(group));
            out += ", \"questions\": " + compact(questions);
        }
        // JSON allows no comma after the last element, so the last slot closes without one.
        out += s + 1 < _slots.size() ? "},\n" : "}\n";
    }
    out += "  ]\n}\n";
    return out;
}

// Reads a plan strictly and reports the first thing wrong; design is written only at the end, so a
// refused file leaves it unchanged. It checks types, ranges and numbering, but not whether orders
// are complete: with two groups, a slot with groups 1, 1 passes here and is caught by verify.
bool StudyDesign::fromJson(const QByteArray& data, StudyDesign* design, QString* error)
{
    if (data.size() > MaxFileBytes) {
        *error = QStringLiteral("the file is larger than a design file can be");
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON at byte %1: %2").arg(parse.offset).arg(parse.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("not a design file: the top is not an object");
        return false;
    }
    const QJsonObject root = document.object();
    qint64 version = 0;
    // Read first, so that other JSON files are turned away as not being a design before any detail
    // is judged.
    if (!readInt(root.value(QStringLiteral("design")), 0, 1000000, &version)) {
        *error = QStringLiteral("not a design file: \"design\" (the format version) is missing");
        return false;
    }
    if (version != FormatVersion) {
        *error = QStringLiteral("design file version %1 is not known (this program reads version %2)").arg(version).arg(FormatVersion);
        return false;
    }

    StudyDesign plan;
    bool ok = false;
    const QString groupKind = root.value(QStringLiteral("groups")).toString();
    plan._groupKind = kindFromName(groupKind, &ok);
    if (!ok) {
        *error = QStringLiteral("\"groups\" is \"%1\"; it must be latin, balanced-latin, all-orders or random").arg(groupKind);
        return false;
    }
    // The balance follows from the kind, so the entry must agree with it. A missing entry reads as
    // an empty string and is refused too.
    if (root.value(QStringLiteral("groupBalance")).toString() != balanceName(balanceOf(plan._groupKind))) {
        *error = QStringLiteral("\"groupBalance\" must be \"%1\" for %2 group orders")
                     .arg(balanceName(balanceOf(plan._groupKind)), groupKind);
        return false;
    }
    if (root.contains(QStringLiteral("withinGroups"))) {
        const QString withinKind = root.value(QStringLiteral("withinGroups")).toString();
        plan._withinKind = kindFromName(withinKind, &ok);
        if (!ok) {
            *error = QStringLiteral("\"withinGroups\" is \"%1\"; it must be latin, balanced-latin, all-orders or random").arg(withinKind);
            return false;
        }
        if (root.value(QStringLiteral("withinBalance")).toString() != balanceName(balanceOf(plan._withinKind))) {
            *error = QStringLiteral("\"withinBalance\" must be \"%1\" for %2 question orders")
                         .arg(balanceName(balanceOf(plan._withinKind)), withinKind);
            return false;
        }
    }
    qint64 seed = 0;
    // A missing seed counts as 0; one that is present must fit in 32 bits.
    if (root.contains(QStringLiteral("seed")) && !readInt(root.value(QStringLiteral("seed")), 0, 0xFFFFFFFFll, &seed)) {
        *error = QStringLiteral("\"seed\" must be a whole number from 0 to 4294967295");
        return false;
    }
    plan._seed = quint32(seed);

    const QJsonValue groups = root.value(QStringLiteral("questionGroups"));
    if (!groups.isArray() || groups.toArray().isEmpty()) {
        *error = QStringLiteral("\"questionGroups\" must list the question ids of each group");
        return false;
    }
    for (const QJsonValue& group : groups.toArray()) {
        QVector<unsigned> ids;
        if (!readIds(group, &ids)) {
            *error = QStringLiteral("\"questionGroups\" must hold one list of question ids per group");
            return false;
        }
        plan._questionGroups.append(ids);
    }

    const QJsonValue slotsValue = root.value(QStringLiteral("slots"));
    if (!slotsValue.isArray() || slotsValue.toArray().isEmpty()) {
        *error = QStringLiteral("\"slots\" must list at least one participant slot");
        return false;
    }
    if (slotsValue.toArray().size() > MaxSlots) {
        *error = QStringLiteral("more than %1 participant slots").arg(MaxSlots);
        return false;
    }
    const QJsonArray slotArray = slotsValue.toArray();
    for (int s = 0; s < slotArray.size(); ++s) {
        // An entry that is not an object becomes an empty one here, so it fails the check of its
        // number below.
        const QJsonObject object = slotArray.at(s).toObject();
        qint64 number = -1;
        // The stored number must equal the place in the list, so a slot number can serve as an
        // index into the plan.
        if (!readInt(object.value(QStringLiteral("slot")), 0, MaxSlots, &number) || number != s) {
            *error = QStringLiteral("slot entry %1 must carry \"slot\": %1 (slots are numbered from 0, none left out)").arg(s);
            return false;
        }
        Slot slot;
        const QJsonValue order = object.value(QStringLiteral("groups"));
        if (!order.isArray()) {
            *error = QStringLiteral("slot %1 has no group order (\"groups\")").arg(s);
            return false;
        }
        for (const QJsonValue& g : order.toArray()) {
            qint64 group = 0;
            // Group numbers in the file start at 1; the upper bound relies on questionGroups
            // having been read before the slots.
            if (!readInt(g, 1, plan._questionGroups.size(), &group)) {
                *error = QStringLiteral("slot %1: group numbers run from 1 to %2").arg(s).arg(plan._questionGroups.size());
                return false;
            }
            slot.groups.append(int(group));
        }
        // Question orders must be there exactly when the file names withinGroups. Only an absent
        // key is undefined: a null still counts as given and is refused without withinGroups.
        const QJsonValue questions = object.value(QStringLiteral("questions"));
        if (plan._withinKind != None) {
            if (!questions.isArray()) {
                *error = QStringLiteral("slot %1 has no question orders (\"questions\"), which withinGroups asks for").arg(s);
                return false;
            }
            for (const QJsonValue& group : questions.toArray()) {
                QVector<unsigned> ids;
                if (!readIds(group, &ids)) {
                    *error = QStringLiteral("slot %1: \"questions\" must hold one list of question ids per group").arg(s);
                    return false;
                }
                slot.questions.append(ids);
            }
        } else if (!questions.isUndefined()) {
            *error = QStringLiteral("slot %1 gives question orders, but the file names no withinGroups design").arg(s);
            return false;
        }
        plan._slots.append(slot);
    }
    *design = plan;
    return true;
}

QString StudyDesign::table() const
{
    // Each column starts with its heading, so row 0 of the output is the header and the widths
    // take the headings into account.
    QStringList slotColumn{QStringLiteral("slot")}, groupColumn{QStringLiteral("groups")},
        questionColumn{QStringLiteral("questions")};
    for (int s = 0; s < _slots.size(); ++s) {
        const Slot& slot = _slots.at(s);
        QStringList groups, questions;
        for (int i = 0; i < slot.groups.size(); ++i) {
            groups << QString::number(slot.groups.at(i));
            if (_withinKind != None) {
                QStringList ids;
                // value gives an empty list when the slot has fewer lists than groups, as a plan
                // read from a file may have; its cell then stays empty.
                for (unsigned id : slot.questions.value(i))
                    ids << QString::number(id);
                questions << ids.join(QLatin1Char(' '));
            }
        }
        slotColumn << QString::number(s);
        groupColumn << groups.join(QLatin1Char(' '));
        questionColumn << (_withinKind != None ? questions.join(QStringLiteral(" | ")) : QStringLiteral("shuffled when the study loads"));
    }
    auto width = [](const QStringList& column) {
        int w = 0;
        for (const QString& cell : column)
            w = std::max(w, int(cell.size()));
        return w;
    };
    const int slotWidth = width(slotColumn), groupWidth = width(groupColumn);
    QString text;
    // The three columns have equal lengths, since each slot adds one cell to each. Slot numbers
    // are aligned right and groups left; the last column is not padded, so lines do not end in
    // filler spaces.
    for (int row = 0; row < slotColumn.size(); ++row)
        text += slotColumn.at(row).rightJustified(slotWidth) + QStringLiteral("  ") + groupColumn.at(row).leftJustified(groupWidth)
            + QStringLiteral("  ") + questionColumn.at(row) + QLatin1Char('\n');
    return text;
}
