#pragma once

class QHeaderView;

// Sort marks of a list's header: the sort-up mark on a column sorted ascending, the sort-down
// mark on one sorted descending. Styles disagree on which way a header's marks point (Fusion on
// Linux shows ascending with a downward mark), so the header draws them as the style's own up
// and down arrows.
namespace Forms::SortMarks {

// Gives the header a style of its own (owned by it) that draws its marks so.
void UseSortMarks(QHeaderView* header);

} // namespace Forms::SortMarks
