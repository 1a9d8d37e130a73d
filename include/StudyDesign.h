#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// A counterbalanced plan of question orders, one per participant slot: the order of the
// question groups and, when designed too, the order of the questions inside each group. Kept in
// the archive beside the evaluation file (FILE_PATH); a study without it draws its orders at load
// time as before.
class StudyDesign {
public:
    enum Kind {
        None,          // not designed (questions inside groups: shuffled when the study loads)
        Latin,         // cyclic Latin square: each item once in each position per cycle of n
        BalancedLatin, // Williams square (doubled for odd n): also every ordered pair adjacent equally often
        AllOrders,     // every permutation once per cycle of n!
        Random         // per block of n slots a Latin square with rows, columns and items shuffled, seeded
    };
    // What a kind promises over each full cycle of its orders.
    enum Balance { NoBalance, Positions, CarryOver, EveryOrder };

    struct Slot {
        QVector<int> groups;                // group numbers (1 = first group of the file) in presentation order
        QVector<QVector<unsigned>> questions; // for each entry of groups, its question ids in presentation order; empty when not designed
    };

    static const QString& FILE_PATH; // "/design.json"

    static QString kindName(Kind kind); // "latin", "balanced-latin", "all-orders", "random", "" for None
    static Kind kindFromName(const QString& name, bool* ok);
    static QString balanceName(Balance balance); // "none", "positions", "carry-over", "every-order"
    static Balance balanceOf(Kind kind);

    // Number of orders a kind cycles through for n items: n, 2n for balanced odd n, n!.
    static int cycleLength(Kind kind, int n);
    // count orders of 0..n-1, the kind's cycle repeated as far as needed.
    static QVector<QVector<int>> orders(Kind kind, int n, int count, quint32 seed);
    // True when the orders hold balance over every full cycle of cycle orders from the first
    // (a trailing partial cycle is not judged); false with the first fault in why.
    static bool holds(Balance balance, const QVector<QVector<int>>& orders, int n, int cycle, QString* why = nullptr);

    // Builds a plan for groups given as their question ids in file order. participants 0 means
    // whole cycles of every order in the plan (one cycle of the group orders when that would
    // take more than 1000 slots). False with the reason when the request cannot be met.
    static bool make(Kind groupKind, Kind withinKind, const QVector<QVector<unsigned>>& questionGroups,
                     int participants, quint32 seed, StudyDesign* design, QString* error);

    // Slots over which the question orders of a group are balanced: each question order lasts
    // a whole cycle of group orders, so that every pair of them meets.
    int withinCycle(int group) const;

    Kind groupKind() const { return _groupKind; }
    Kind withinKind() const { return _withinKind; }
    quint32 seed() const { return _seed; }
    const QVector<QVector<unsigned>>& questionGroups() const { return _questionGroups; }
    int slotCount() const { return _slots.size(); }
    // The plan repeats past its last slot, so every participant has an order.
    const Slot& slot(int number) const { return _slots.at(number % _slots.size()); }
    const QVector<Slot>& plan() const { return _slots; }

    struct Verdict {
        QStringList faults;     // the plan cannot give these groups their orders
        QStringList unbalanced; // orders that break the balance their kind promises
        QStringList notes;      // say, a last cycle left partial
        bool usable() const { return faults.isEmpty(); }
        bool holds() const { return faults.isEmpty() && unbalanced.isEmpty(); }
    };
    // Whether the plan is what its kinds promise for the groups given: same groups and
    // questions, every order a permutation, each stated balance true over its full cycles.
    Verdict verify(const QVector<QVector<unsigned>>& questionGroups) const;

    QByteArray toJson() const;
    // False with the reason for a file that is not a design file of this version.
    static bool fromJson(const QByteArray& data, StudyDesign* design, QString* error);

    // The plan as a text table, one line per slot.
    QString table() const;

private:
    Kind _groupKind = None;
    Kind _withinKind = None;
    quint32 _seed = 0;
    QVector<QVector<unsigned>> _questionGroups;
    QVector<Slot> _slots;
};
