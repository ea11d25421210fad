#include "forms/Forms.Main.ProductOrder.h"

#include "forms/Forms.Main.ProductModel.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace Forms::Main::ProductOrder {

using ProductModel::colId;
using ProductModel::colLocalVersion;
using ProductModel::colName;
using ProductModel::colRemoteVersion;
using ProductModel::colStatus;
using ProductModel::StatusRank;

namespace {

// Folds one UTF-16 unit: ASCII capitals to lower case, everything else unchanged.
char16_t FoldUnit(char16_t u) {
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

} // namespace

template <class TText> TFoldedTexts TFoldedTexts::Of(const TGUIProductRows& rows, TText text) {
    TFoldedTexts folded;
    const size_t n = rows.size();
    folded.FStarts.Reserve(n + 1);
    // Each text is read once, where it lies, and folded into one block that the sort then reads
    // in order.
    qsizetype size = 0;
    for (const auto& row : rows)
        size += row ? text(*row).size() : 0;
    folded.FBlock.Resize(size_t(size));
    char16_t* out = folded.FBlock.Data();
    qsizetype at = 0;
    // The texts lie wherever their rows were read, each in a memory line of its own: the one a
    // few rows ahead is asked for while this one is folded.
    constexpr size_t ahead = 8;
    for (size_t i = 0; i < n; ++i) {
#if defined(__GNUC__)
        if (i + ahead < n && rows[i + ahead])
            __builtin_prefetch(text(*rows[i + ahead]).constData());
#endif
        folded.FStarts.Append(at);
        if (!rows[i])
            continue;
        for (const QChar c : text(*rows[i]))
            out[at++] = FoldUnit(c.unicode());
    }
    folded.FStarts.Append(at);
    return folded;
}

QString FoldAscii(const QString& s) {
    // Most ids have no capital letter: share the text instead of copying it.
    const auto capital =
        std::find_if(s.cbegin(), s.cend(), [](QChar c) { return FoldUnit(c.unicode()) != c.unicode(); });
    if (capital == s.cend())
        return s;
    QString result = s;
    for (QChar& c : result)
        c = QChar(FoldUnit(c.unicode()));
    return result;
}

namespace {

// One row's sort key: two integers compared first, then (texts only) the rest of the text, then
// Tie and the position.
struct TKeyed {
    uint64_t High = 0;
    uint64_t Low = 0;
    uint32_t Tie = 0;
    uint32_t Position = 0;
};

// One key per row: megabytes for 100,000 rows, in memory of their own (see TFoldedTexts). Every
// field of a key is set where it is made.
using TKeys = Kavrin::Memory::TGrowArray<TKeyed>;

// Units From to From + 7 of the text, most significant first and 0 past its end: two texts
// whose units before From are equal compare as these keys do, unless the keys are equal.
void PackUnits(QStringView text, qsizetype from, TKeyed& key) {
    uint64_t parts[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
        const qsizetype at = from + i;
        const uint64_t unit = at < text.size() ? text[at].unicode() : 0;
        parts[i / 4] |= unit << (48 - 16 * (i % 4));
    }
    key.High = parts[0];
    key.Low = parts[1];
}

// Length of the start all the texts share: the keys begin after it, where the texts differ.
qsizetype CommonStart(const TFoldedTexts& texts) {
    const size_t n = texts.Count();
    if (n == 0)
        return 0;
    const QStringView first = texts.At(0);
    qsizetype common = first.size();
    for (size_t k = 1; k < n && common > 0; ++k) {
        const QStringView text = texts.At(k);
        const qsizetype limit = std::min(common, text.size());
        qsizetype i = 0;
        while (i < limit && text[i] == first[i])
            ++i;
        common = i;
    }
    return common;
}

// The texts' order where their keys tie: the rest after the keyed units, or all after the
// common start when one text ends inside the keyed units (a padding 0 and a real U+0000 look
// alike there).
int CompareRest(QStringView a, QStringView b, qsizetype common) {
    const qsizetype keyed = common + 8;
    if (a.size() >= keyed && b.size() >= keyed)
        return a.sliced(keyed).compare(b.sliced(keyed));
    return a.sliced(common).compare(b.sliced(common));
}

TKeys TextKeys(const TFoldedTexts& texts, qsizetype common) {
    TKeys keys;
    keys.Resize(texts.Count());
    for (size_t i = 0; i < keys.Size(); ++i) {
        PackUnits(texts.At(i), common, keys[i]);
        keys[i].Tie = 0;
        keys[i].Position = static_cast<uint32_t>(i);
    }
    return keys;
}

// Ascending by key, the rest of the text (Rest: 0 when there is no text), Tie, position.
template <class TRest> void SortKeys(TKeys& keys, TRest rest) {
    std::sort(keys.begin(), keys.end(), [&](const TKeyed& a, const TKeyed& b) {
        if (a.High != b.High)
            return a.High < b.High;
        if (a.Low != b.Low)
            return a.Low < b.Low;
        const int c = rest(a.Position, b.Position);
        if (c != 0)
            return c < 0;
        if (a.Tie != b.Tie)
            return a.Tie < b.Tie;
        return a.Position < b.Position;
    });
}

// Whether two rows next to each other in a sorted key list are equal in key, rest and Tie.
template <class TRest> bool SameKeys(const TKeyed& a, const TKeyed& b, TRest rest) {
    return a.High == b.High && a.Low == b.Low && a.Tie == b.Tie && rest(a.Position, b.Position) == 0;
}

// Sorts the keys and lays them out as a column's order with its ties.
template <class TRest, class TOrder> void SortInto(TKeys& keys, TRest rest, TOrder& target) {
    SortKeys(keys, rest);
    const size_t n = keys.Size();
    target.Order.resize(n);
    target.TiedWithPrevious.assign(n, 0);
    for (size_t k = 0; k < n; ++k) {
        target.Order[k] = static_cast<int>(keys[k].Position);
        if (k > 0)
            target.TiedWithPrevious[k] = SameKeys(keys[k - 1], keys[k], rest);
    }
}

uint64_t VersionPair(int32_t first, int32_t second) {
    // Signed parts flipped into unsigned ones of the same order.
    return (uint64_t(uint32_t(first) ^ 0x80000000u) << 32) | uint64_t(uint32_t(second) ^ 0x80000000u);
}

} // namespace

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
            if (!Claim(column, ClaimBackground))
                continue;
            try {
                Build(column);
            } catch (...) {
                // Left for the first use to work out again.
                FOrders[column] = TColumnOrder();
            }
            Done(column);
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

bool TProductOrder::Claim(int Column, TClaim By) {
    QMutexLocker lock(&FClaimLock);
    if (By == ClaimCaller) {
        while (FClaims[Column] == ClaimBackground)
            FClaimDone.wait(&FClaimLock);
    }
    if (FClaims[Column] != ClaimFree)
        return false;
    FClaims[Column] = By;
    return true;
}

void TProductOrder::Done(int Column) {
    QMutexLocker lock(&FClaimLock);
    FClaims[Column] = ClaimDone;
    FClaimDone.wakeAll();
}

QStringView TProductOrder::FoldedId(int Position) const {
    if (Position < 0 || static_cast<size_t>(Position) >= FFoldedIds.Count())
        throw std::out_of_range("TProductOrder::FoldedId");
    return FFoldedIds.At(static_cast<size_t>(Position));
}

void TProductOrder::BuildIdOrder() {
    const TGUIProductRows& rows = *FRows;
    const size_t n = rows.size();
    FFoldedIds = TFoldedTexts::Of(rows, [](const TGUIProduct& row) -> const QString& { return row.Id(); });
    const qsizetype common = CommonStart(FFoldedIds);
    const auto rest = [&](uint32_t a, uint32_t b) {
        return CompareRest(FFoldedIds.At(a), FFoldedIds.At(b), common);
    };
    TKeys keys = TextKeys(FFoldedIds, common);
    TColumnOrder& ids = FOrders[colId];
    SortInto(keys, rest, ids);
    FIdRank.resize(n);
    int rank = 0;
    for (size_t k = 0; k < n; ++k) {
        rank += (k > 0 && !ids.TiedWithPrevious[k]) ? 1 : 0;
        FIdRank[static_cast<size_t>(ids.Order[k])] = rank;
    }
}

void TProductOrder::BuildNameOrder(TColumnOrder& target) {
    const TGUIProductRows& rows = *FRows;
    const size_t n = rows.size();
    const TFoldedTexts names =
        TFoldedTexts::Of(rows, [](const TGUIProduct& row) -> const QString& { return row.Name(); });
    const qsizetype common = CommonStart(names);
    const auto rest = [&](uint32_t a, uint32_t b) { return CompareRest(names.At(a), names.At(b), common); };
    TKeys keys = TextKeys(names, common);
    for (size_t i = 0; i < n; ++i)
        keys[i].Tie = static_cast<uint32_t>(FIdRank[i]);
    SortInto(keys, rest, target);
}

void TProductOrder::BuildVersionOrder(TColumnOrder& target, int Column) {
    const TGUIProductRows& rows = *FRows;
    const size_t n = rows.size();
    TKeys keys;
    keys.Resize(n);
    for (size_t i = 0; i < n; ++i) {
        Kavrin::Version::TVersionNumbers v{};
        if (rows[i])
            v = (Column == colLocalVersion ? rows[i]->LocalVersion() : rows[i]->RemoteVersion()).FNumbers;
        keys[i].High = VersionPair(v[0], v[1]);
        keys[i].Low = VersionPair(v[2], v[3]);
        keys[i].Tie = static_cast<uint32_t>(FIdRank[i]);
        keys[i].Position = static_cast<uint32_t>(i);
    }
    // The key is the whole version.
    const auto rest = [](uint32_t, uint32_t) { return 0; };
    SortInto(keys, rest, target);
}

const TProductOrder::TColumnOrder& TProductOrder::OrderOf(int Column) {
    // Every other order breaks its ties by id.
    if (FIdRank.size() != FRows->size())
        BuildIdOrder();
    const bool shared = Column == colName || Column == colLocalVersion || Column == colRemoteVersion;
    if (shared)
        Claim(Column, ClaimCaller);
    // Not worked out yet, or the background's attempt failed.
    if (FOrders[Column].Order.size() != FRows->size())
        Build(Column);
    if (shared)
        Done(Column);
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
    case colName:
        BuildNameOrder(target);
        break;
    case colLocalVersion:
    case colRemoteVersion:
        BuildVersionOrder(target, Column);
        break;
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
    // Every row of the list, all known (the search text matches everything): no marks needed.
    const bool all = !Valid && Positions.size() == n;
    // Rows the environment dropped, in list order.
    std::vector<int> dropped;
    FMarks.resize(n);
    size_t marked = all ? n : 0;
    for (size_t k = 0; !all && k < Positions.size(); ++k) {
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
                if (all || FMarks[static_cast<size_t>(p)])
                    Result.push_back(p);
            }
            end = begin;
        }
        Result.insert(Result.end(), dropped.begin(), dropped.end());
    }
    for (size_t k = 0; !all && k < Positions.size(); ++k)
        FMarks[static_cast<size_t>(Positions[k])] = 0;
}

} // namespace Forms::Main::ProductOrder
