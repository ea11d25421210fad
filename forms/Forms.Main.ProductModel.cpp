#include "Forms.Main.ProductModel.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace Forms::Main::ProductModel {

namespace {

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

int Sign(int v) {
    return (v > 0) - (v < 0);
}

int CompareVersions(const Kavrin::Version::TVersion& a, const Kavrin::Version::TVersion& b) {
    const auto order = a <=> b;
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

QString StatusText(TProductStatus Status) {
    switch (Status) {
    case TProductStatus::NotInstalled:
        return QStringLiteral("not installed");
    case TProductStatus::Available:
        return QStringLiteral("available");
    case TProductStatus::Installed:
        return QStringLiteral("installed");
    }
    return QString();
}

int StatusRank(TProductStatus Status) {
    switch (Status) {
    case TProductStatus::NotInstalled:
        return 2;
    case TProductStatus::Available:
        return 1;
    case TProductStatus::Installed:
        return 0;
    }
    return 0;
}

TProductModel::TProductModel(std::function<bool(const TGUIProduct*)> IsValidProduct, QObject* parent)
    : QAbstractTableModel(parent)
    , FIsValidProduct(std::move(IsValidProduct)) {
    SetBaseFont(QFont());
}

void TProductModel::SetBaseFont(const QFont& font) {
    for (int i = 0; i < 4; ++i) {
        FFonts[i] = font;
        FFonts[i].setItalic(i & 1);
        FFonts[i].setBold(i & 2);
    }
}

int TProductModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FOrder.size());
}

int TProductModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags TProductModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant TProductModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case colId:
        return QStringLiteral("Product Id");
    case colName:
        return QStringLiteral("Product Name");
    case colLocalVersion:
        return QStringLiteral("Local version");
    case colRemoteVersion:
        return QStringLiteral("Remote version");
    case colStatus:
        return QStringLiteral("Status");
    default:
        return QVariant();
    }
}

QString TProductModel::CellText(int Row, int Column) const {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return QString();
    const int p = FOrder[static_cast<size_t>(Row)];
    // The texts stay those of the row as it was listed, also once the environment dropped it.
    const TGUIProduct& product = *FList[p];
    switch (Column) {
    case colId:
        return product.Id();
    case colName:
        return product.Name();
    case colLocalVersion:
        return product.LocalVersion().ToString();
    case colRemoteVersion:
        return product.RemoteVersion().ToString();
    case colStatus: {
        const auto it = FStatusTexts.constFind(p);
        return it != FStatusTexts.constEnd() ? *it : StatusText(product.Status());
    }
    default:
        return QString();
    }
}

QVariant TProductModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(FOrder.size()))
        return QVariant();
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::FontRole) {
        const TGUIProduct* product = GetProduct(index.row());
        if (!product)
            return QVariant();
        const int style =
            (product->Status() != TProductStatus::Installed ? 1 : 0) | (product->IsOutdated() ? 2 : 0);
        return FFonts[style];
    }
    return QVariant();
}

TGUIProduct* TProductModel::GetProduct(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return nullptr;
    TGUIProduct* product = FList[FOrder[static_cast<size_t>(Row)]].get();
    if (!product || !FIsValidProduct || !FIsValidProduct(product))
        return nullptr;
    return product;
}

GUI::Environment::TGUIProductPtr TProductModel::GetProductPtr(int Row) const {
    if (!GetProduct(Row))
        return nullptr;
    return FList[FOrder[static_cast<size_t>(Row)]];
}

int TProductModel::FindProductItem(const QString& ProductId) const {
    const QString folded = FoldAscii(ProductId);
    for (size_t row = 0; row < FOrder.size(); ++row) {
        if (FFoldedIds[static_cast<size_t>(FOrder[row])] == folded && GetProduct(static_cast<int>(row)))
            return static_cast<int>(row);
    }
    return -1;
}

void TProductModel::SetStatusText(int Row, const QString& Text) {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return;
    FStatusTexts.insert(FOrder[static_cast<size_t>(Row)], Text);
    const QModelIndex cell = index(Row, colStatus);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
}

void TProductModel::Fill(const TGUIProductList& Products) {
    beginResetModel();
    // The rows shown so far, in display order, for the shortcut below.
    const TGUIProductList previous = std::exchange(FList, Products);
    const std::vector<int> previousRowOf = std::exchange(FRowOf, {});
    FOrder.clear();
    const bool previousUsable =
        FOrderAllValid && FOrderColumn == FSortColumn && FOrderDescending == FSortDescending;
    const size_t n = static_cast<size_t>(FList.Count());
    FFoldedIds.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const TGUIProduct* product = FList[static_cast<int>(i)].get();
        FFoldedIds[i] = product ? FoldAscii(product->Id()) : QString();
    }
    // Names, id order and status ranks are worked out when a sort first needs them.
    FFoldedNames.clear();
    FIdRank.clear();
    FStatusRanks.clear();
    FStatusTexts.clear();
    if (!(previousUsable && OrderLikePrevious(previous, previousRowOf)))
        SortOrder();
    endResetModel();
}

bool TProductModel::OrderLikePrevious(const TGUIProductList& previous,
                                      const std::vector<int>& previousRowOf) {
    // Rows are never changed once published, so rows that were all in the previous list keep
    // their order relative to each other: a narrower search text needs a walk, not a sort.
    const size_t n = static_cast<size_t>(FList.Count());
    const size_t previousCount = static_cast<size_t>(previous.Count());
    if (n < 1000 || previousRowOf.size() != previousCount)
        return false;
    // Display row of each new row in the previous list. The environment lists a narrower
    // search in the same order, so a single walk finds them; else a lookup by address.
    std::vector<int> slot(previousCount, -1);
    size_t j = 0;
    bool walked = true;
    for (size_t i = 0; i < n && walked; ++i) {
        const TGUIProduct* product = FList[static_cast<int>(i)].get();
        while (j < previousCount && previous[static_cast<int>(j)].get() != product)
            ++j;
        if (j == previousCount) {
            walked = false;
            break;
        }
        slot[static_cast<size_t>(previousRowOf[j])] = static_cast<int>(i);
        ++j;
    }
    if (!walked) {
        std::fill(slot.begin(), slot.end(), -1);
        std::unordered_map<const TGUIProduct*, int> rowOf;
        rowOf.reserve(previousCount);
        for (size_t k = 0; k < previousCount; ++k)
            rowOf.emplace(previous[static_cast<int>(k)].get(), previousRowOf[k]);
        for (size_t i = 0; i < n; ++i) {
            const auto it = rowOf.find(FList[static_cast<int>(i)].get());
            if (it == rowOf.end() || slot[static_cast<size_t>(it->second)] >= 0)
                return false;
            slot[static_cast<size_t>(it->second)] = static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (!FIsValidProduct || !FIsValidProduct(FList[static_cast<int>(i)].get()))
            return false;
    }
    FOrder.clear();
    FOrder.reserve(n);
    for (int i : slot) {
        if (i >= 0)
            FOrder.push_back(i);
    }
    FRowOf.resize(n);
    for (size_t row = 0; row < n; ++row)
        FRowOf[static_cast<size_t>(FOrder[row])] = static_cast<int>(row);
    FOrderAllValid = true;
    return true;
}

void TProductModel::SetSort(int Column, bool Descending) {
    FSortColumn = std::clamp(Column, 0, ColumnCount - 1);
    FSortDescending = Descending;
}

void TProductModel::ColumnClick(int Column) {
    if (Column == FSortColumn)
        FSortDescending = !FSortDescending;
    else
        SetSort(Column, false);
    SortProducts();
}

int TProductModel::Compare(int a, int b, const std::vector<char>& valid) const {
    const bool va = valid[static_cast<size_t>(a)];
    const bool vb = valid[static_cast<size_t>(b)];
    int result;
    if (!va || !vb) {
        result = va == vb ? 0 : (va ? 1 : -1);
    } else {
        const TGUIProduct& pa = *FList[a];
        const TGUIProduct& pb = *FList[b];
        switch (FSortColumn) {
        case colId:
            result = Sign(FIdRank[static_cast<size_t>(a)] - FIdRank[static_cast<size_t>(b)]);
            break;
        case colName:
            result = Sign(FFoldedNames[static_cast<size_t>(a)].compare(FFoldedNames[static_cast<size_t>(b)]));
            break;
        case colLocalVersion:
            result = CompareVersions(pa.LocalVersion(), pb.LocalVersion());
            break;
        case colRemoteVersion:
            result = CompareVersions(pa.RemoteVersion(), pb.RemoteVersion());
            break;
        default:
            result = FStatusRanks[static_cast<size_t>(a)] - FStatusRanks[static_cast<size_t>(b)];
            break;
        }
        if (result == 0)
            result = Sign(FIdRank[static_cast<size_t>(a)] - FIdRank[static_cast<size_t>(b)]);
    }
    return FSortDescending ? -result : result;
}

void TProductModel::SortOrder() {
    const size_t n = static_cast<size_t>(FList.Count());
    // Whether the environment still knows each row, asked once per sort.
    std::vector<char> valid(n);
    bool allValid = true;
    for (size_t i = 0; i < n; ++i) {
        const TGUIProduct* product = FList[static_cast<int>(i)].get();
        valid[i] = product && FIsValidProduct && FIsValidProduct(product);
        allValid = allValid && valid[i];
    }
    // The ids in order once per list: every later comparison of two ids is one of integers.
    if (FIdRank.size() != n) {
        std::vector<int> byId(n);
        std::iota(byId.begin(), byId.end(), 0);
        std::sort(byId.begin(), byId.end(), [&](int a, int b) {
            const int c = FFoldedIds[static_cast<size_t>(a)].compare(FFoldedIds[static_cast<size_t>(b)]);
            return c != 0 ? c < 0 : a < b;
        });
        FIdRank.resize(n);
        int rank = 0;
        for (size_t k = 0; k < n; ++k) {
            if (k > 0 &&
                FFoldedIds[static_cast<size_t>(byId[k])] != FFoldedIds[static_cast<size_t>(byId[k - 1])])
                ++rank;
            FIdRank[static_cast<size_t>(byId[k])] = rank;
        }
    }
    if (FStatusRanks.size() != n) {
        FStatusRanks.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const TGUIProduct* product = FList[static_cast<int>(i)].get();
            FStatusRanks[i] = static_cast<int8_t>(product ? StatusRank(product->Status()) : 0);
        }
    }
    if (FSortColumn == colName && FFoldedNames.size() != n) {
        FFoldedNames.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const TGUIProduct* product = FList[static_cast<int>(i)].get();
            FFoldedNames[i] = product ? FoldAscii(product->Name()) : QString();
        }
    }
    FOrder.resize(n);
    std::iota(FOrder.begin(), FOrder.end(), 0);
    // Equal rows keep their list order, as a stable sort would.
    std::sort(FOrder.begin(), FOrder.end(), [&](int a, int b) {
        const int c = Compare(a, b, valid);
        return c != 0 ? c < 0 : a < b;
    });
    FRowOf.resize(n);
    for (size_t row = 0; row < n; ++row)
        FRowOf[static_cast<size_t>(FOrder[row])] = static_cast<int>(row);
    FOrderAllValid = allValid;
    FOrderColumn = FSortColumn;
    FOrderDescending = FSortDescending;
}

void TProductModel::SortProducts() {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> products;
    products.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before)
        products.push_back(FOrder[static_cast<size_t>(i.row())]);
    SortOrder();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after.append(
            index(FRowOf[static_cast<size_t>(products[static_cast<size_t>(k)])], before[k].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace Forms::Main::ProductModel
