#include "core/worksheet/merge_ranges.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/unicode/quoted_text.h"
#include "core/worksheet/row.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

std::optional<MergeRange> parse_range(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<CellRef> a = parse_cell_ref(text.substr(0, colon));
  const std::optional<CellRef> b = parse_cell_ref(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return MergeRange{std::min(a->row, b->row), std::min(a->column, b->column), std::max(a->row, b->row),
                    std::max(a->column, b->column)};
}

bool on_grid(const MergeRange& r) { return r.last_row < kMaxSheetRows && r.last_column < kMaxSheetColumns; }

bool overlap(const MergeRange& a, const MergeRange& b) {
  return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_column <= b.last_column &&
         b.first_column <= a.last_column;
}

struct RangeHash {
  size_t operator()(const MergeRange& r) const {
    const uint64_t rows = (uint64_t{r.first_row} << 32) | r.last_row;
    const uint64_t columns = (uint64_t{r.first_column} << 32) | r.last_column;
    return std::hash<uint64_t>()(rows * 0x9E3779B97F4A7C15ull ^ columns);
  }
};

// Among the first `n` ranges, the position of the later of two that
// overlap, or `n` when none do. A sweep down the rows keeps the column spans
// of the ranges crossing the current row, which do not overlap one another
// until an overlap is found, in a map by first column; a new span then only
// has to be compared with its two neighbours there. O(n log n).
size_t overlap_among(const MergeRange* ranges, size_t n) {
  std::vector<uint32_t> by_top(n);
  std::iota(by_top.begin(), by_top.end(), 0u);
  std::vector<uint32_t> by_bottom = by_top;
  std::sort(by_top.begin(), by_top.end(),
            [&](uint32_t a, uint32_t b) { return ranges[a].first_row < ranges[b].first_row; });
  std::sort(by_bottom.begin(), by_bottom.end(),
            [&](uint32_t a, uint32_t b) { return ranges[a].last_row < ranges[b].last_row; });
  std::map<uint32_t, uint32_t> crossing;  // first column -> position
  size_t retired = 0;
  for (const uint32_t i : by_top) {
    const MergeRange& r = ranges[i];
    while (retired < n && ranges[by_bottom[retired]].last_row < r.first_row) {
      crossing.erase(ranges[by_bottom[retired]].first_column);
      ++retired;
    }
    auto next = crossing.lower_bound(r.first_column);
    if (next != crossing.end() && next->first <= r.last_column) return std::max<size_t>(i, next->second);
    if (next != crossing.begin()) {
      const uint32_t before = std::prev(next)->second;
      if (ranges[before].last_column >= r.first_column) return std::max<size_t>(i, before);
    }
    crossing.emplace_hint(next, r.first_column, i);
  }
  return n;
}

// The position of the first range that overlaps one before it, given the
// later range of some overlapping pair: the shortest prefix holding an
// overlap, found by halving. The first try is the prefix just before the
// pair, which settles the common case of a single overlap; only a failing
// sheet pays for this.
size_t first_overlapping(const std::vector<MergeRange>& ranges, size_t found) {
  size_t clean = 1;          // a prefix of this length holds no overlap
  size_t dirty = found + 1;  // one of this length does
  size_t probe = found;
  while (dirty - clean > 1) {
    const size_t later = overlap_among(ranges.data(), probe);
    if (later < probe) dirty = later + 1;
    else clean = probe;
    probe = clean + (dirty - clean) / 2;
  }
  return dirty - 1;
}

}  // namespace

Result<std::vector<MergeRange>> check_merges(const std::vector<std::string>& merges, LintList& lints) {
  std::vector<MergeRange> kept;
  std::vector<size_t> kept_from;  // the position in `merges` of each kept range
  std::vector<std::pair<size_t, Lint>> dropped;  // duplicates, with their positions
  std::unordered_set<MergeRange, RangeHash> seen;
  kept.reserve(merges.size());
  kept_from.reserve(merges.size());
  std::optional<SorvoXlsxError> fault;
  size_t fault_at = merges.size();
  for (size_t i = 0; i < merges.size(); ++i) {
    const std::string& text = merges[i];
    const std::optional<MergeRange> range = parse_range(text);
    if (!range || !on_grid(*range)) {
      std::string message = range ? "merge range " : "invalid merge range ";
      append_quoted(message, text);
      if (range) message += " exceeds the sheet limits (A1:XFD1048576)";
      fault = make_error(ErrorCode::BadCellRef, std::move(message));
      fault_at = i;
      break;
    }
    if (!seen.insert(*range).second) {
      dropped.push_back({i, {LintCode::DroppedDuplicateMerge, "duplicate merge " + text + " dropped"}});
      continue;
    }
    kept.push_back(*range);
    kept_from.push_back(i);
  }

  // An overlap reported is the one at the earliest range, so that faults
  // come in list order whatever their kind.
  const size_t found = overlap_among(kept.data(), kept.size());
  if (found < kept.size()) {
    const size_t later = first_overlapping(kept, found);
    size_t earlier = 0;
    while (!overlap(kept[earlier], kept[later])) ++earlier;
    std::string message = "merge range ";
    append_quoted(message, merges[kept_from[later]]);
    message += " overlaps merge range ";
    append_quoted(message, merges[kept_from[earlier]]);
    fault = make_error(ErrorCode::BadCellRef, std::move(message));
    fault_at = kept_from[later];
  }

  for (auto& [position, lint] : dropped) {
    if (position < fault_at) lints.push_back(std::move(lint));
  }
  if (fault) return std::move(*fault);
  return kept;
}

void append_merge_range(ByteBuffer& out, const MergeRange& range) {
  append_column_letters(out, range.first_column);
  append_uint(out, uint64_t{range.first_row} + 1);
  out.push(':');
  append_column_letters(out, range.last_column);
  append_uint(out, uint64_t{range.last_row} + 1);
}

}  // namespace sorvo
