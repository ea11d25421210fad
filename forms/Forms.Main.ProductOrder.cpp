#include "forms/Forms.Main.ProductOrder.h"

#include "forms/Forms.Main.ProductModel.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Forms::Main::ProductOrder {

using ProductModel::colId;
using ProductModel::colLocalVersion;
using ProductModel::colName;
using ProductModel::colRemoteVersion;
using ProductModel::colStatus;
using ProductModel::StatusRank;

QString FoldAscii(const QString& s) {
    // Most ids have no capital letter: share the text instead of copying it.
    const auto capital = std::find_if(s.cbegin(), s.cend(),
                                      [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; });
    if (capital == s.cend())
        return s;
    QString result = s;
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + 32));
    }
    return result;
}

TProductOrder::TProductOrder(TGUIProductRowsPtr Rows)
    : FRows(Rows ? std::move(Rows) : std::make_shared<const TGUIProductRows>()) {
}

TProductOrder::~TProductOrder() {
    FStopBackground = true;
    WaitForBackground();
}

void TProductOrder::PrepareInBackground() {
    if (FBackground)
        return;
    if (FIdRank.size() != FRows->size())
        BuildIdOrder();
    FBackground.reset(QThread::create([this] {
        for (int column : {colName, colLocalVersion, colRemoteVersion}) {
            if (FStopBackground)
                return;
            try {
                Build(column);
            } catch (...) {
                // Left for the first use to work out again.
                FOrders[column] = TColumnOrder();
            }
        }
    }));
    FBackground->start(QThread::LowPriority);
}

void TProductOrder::WaitForBackground() {
    if (FBackground) {
        FBackground->wait();
        FBackground.reset();
    }
}

const QString& TProductOrder::FoldedId(int Position) const {
    return FFoldedIds.at(static_cast<size_t>(Position));
}

void TProductOrder::BuildIdOrder() {
    const TGUIProductRows& rows = *FRows;
    const size_t n = rows.size();
    FFoldedIds.resize(n);
    for (size_t i = 0; i < n; ++i)
        FFoldedIds[i] = rows[i] ? FoldAscii(rows[i]->Id()) : QString();
    TColumnOrder& ids = FOrders[colId];
    ids.Order.resize(n);
    std::iota(ids.Order.begin(), ids.Order.end(), 0);
    std::sort(ids.Order.begin(), ids.Order.end(), [&](int a, int b) {
        const int c = FFoldedIds[static_cast<size_t>(a)].compare(FFoldedIds[static_cast<size_t>(b)]);
        return c != 0 ? c < 0 : a < b;
    });
    ids.TiedWithPrevious.assign(n, 0);
    FIdRank.resize(n);
    int rank = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t p = static_cast<size_t>(ids.Order[k]);
        if (k > 0) {
            const bool same = FFoldedIds[p] == FFoldedIds[static_cast<size_t>(ids.Order[k - 1])];
            ids.TiedWithPrevious[k] = same;
            rank += same ? 0 : 1;
        }
        FIdRank[p] = rank;
    }
}

template <class Less, class Same> void TProductOrder::BuildBySort(TColumnOrder& target, Less less, Same same) {
    const size_t n = FRows->size();
    target.Order.resize(n);
    std::iota(target.Order.begin(), target.Order.end(), 0);
    std::sort(target.Order.begin(), target.Order.end(), [&](int a, int b) {
        if (less(a, b))
            return true;
        if (less(b, a))
            return false;
        const int ra = FIdRank[static_cast<size_t>(a)];
        const int rb = FIdRank[static_cast<size_t>(b)];
        return ra != rb ? ra < rb : a < b;
    });
    target.TiedWithPrevious.assign(n, 0);
    for (size_t k = 1; k < n; ++k) {
        const int a = target.Order[k - 1];
        const int b = target.Order[k];
        target.TiedWithPrevious[k] =
            FIdRank[static_cast<size_t>(a)] == FIdRank[static_cast<size_t>(b)] && same(a, b);
    }
}

const TProductOrder::TColumnOrder& TProductOrder::OrderOf(int Column) {
    if (Column == colName || Column == colLocalVersion || Column == colRemoteVersion)
        WaitForBackground();
    // Every other order breaks its ties by id.
    if (FIdRank.size() != FRows->size())
        BuildIdOrder();
    if (FOrders[Column].Order.size() != FRows->size())
        Build(Column);
    return FOrders[Column];
}

void TProductOrder::Build(int Column) {
    TColumnOrder& target = FOrders[Column];
    const TGUIProductRows& rows = *FRows;
    const size_t n = rows.size();
    switch (Column) {
    case colStatus: {
        // The id order split by status rank: a stable pass, no sort.
        const TColumnOrder& ids = FOrders[colId];
        std::vector<int8_t> rank(n);
        for (size_t i = 0; i < n; ++i)
            rank[i] = static_cast<int8_t>(rows[i] ? StatusRank(rows[i]->Status()) : 0);
        target.Order.clear();
        target.Order.reserve(n);
        target.TiedWithPrevious.clear();
        target.TiedWithPrevious.reserve(n);
        for (int8_t r = 0; r <= 2; ++r) {
            bool first = true;
            for (size_t k = 0; k < n; ++k) {
                const int p = ids.Order[k];
                if (rank[static_cast<size_t>(p)] != r)
                    continue;
                const bool tied = !first && FIdRank[static_cast<size_t>(p)] ==
                                                FIdRank[static_cast<size_t>(target.Order.back())];
                target.Order.push_back(p);
                target.TiedWithPrevious.push_back(tied);
                first = false;
            }
        }
        break;
    }
    case colName: {
        std::vector<QString> names(n);
        for (size_t i = 0; i < n; ++i)
            names[i] = rows[i] ? FoldAscii(rows[i]->Name()) : QString();
        BuildBySort(
            target, [&](int a, int b) { return names[static_cast<size_t>(a)] < names[static_cast<size_t>(b)]; },
            [&](int a, int b) { return names[static_cast<size_t>(a)] == names[static_cast<size_t>(b)]; });
        break;
    }
    case colLocalVersion:
    case colRemoteVersion: {
        std::vector<Kavrin::Version::TVersion> versions(n);
        for (size_t i = 0; i < n; ++i) {
            if (rows[i])
                versions[i] = Column == colLocalVersion ? rows[i]->LocalVersion() : rows[i]->RemoteVersion();
        }
        BuildBySort(
            target,
            [&](int a, int b) { return versions[static_cast<size_t>(a)] < versions[static_cast<size_t>(b)]; },
            [&](int a, int b) { return versions[static_cast<size_t>(a)] == versions[static_cast<size_t>(b)]; });
        break;
    }
    default:
        break;
    }
}

void TProductOrder::Arrange(const std::vector<int>& Positions, const std::vector<char>* Valid, int Column,
                            bool Descending, std::vector<int>& Result) {
    const TColumnOrder& order = OrderOf(std::clamp(Column, 0, OrderColumnCount - 1));
    const size_t n = FRows->size();
    Result.clear();
    Result.reserve(Positions.size());
    // Rows the environment dropped, in list order.
    std::vector<int> dropped;
    FMarks.resize(n);
    size_t marked = 0;
    for (size_t k = 0; k < Positions.size(); ++k) {
        if (Valid && !(*Valid)[k]) {
            dropped.push_back(Positions[k]);
        } else {
            FMarks[static_cast<size_t>(Positions[k])] = 1;
            ++marked;
        }
    }
    std::sort(dropped.begin(), dropped.end());
    if (!Descending)
        Result.insert(Result.end(), dropped.begin(), dropped.end());
    if (!Descending) {
        if (marked == n) {
            Result.insert(Result.end(), order.Order.begin(), order.Order.end());
        } else {
            for (int p : order.Order) {
                if (FMarks[static_cast<size_t>(p)])
                    Result.push_back(p);
            }
        }
    } else {
        // Groups of equal rows from the last to the first, each group in list order.
        size_t end = n;
        while (end > 0) {
            size_t begin = end - 1;
            while (begin > 0 && order.TiedWithPrevious[begin])
                --begin;
            for (size_t k = begin; k < end; ++k) {
                const int p = order.Order[k];
                if (FMarks[static_cast<size_t>(p)])
                    Result.push_back(p);
            }
            end = begin;
        }
        Result.insert(Result.end(), dropped.begin(), dropped.end());
    }
    for (size_t k = 0; k < Positions.size(); ++k)
        FMarks[static_cast<size_t>(Positions[k])] = 0;
}

} // namespace Forms::Main::ProductOrder
