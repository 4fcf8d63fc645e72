/*
 * Writes an Arrow stream into a sheet in three stages that must run in order. open reads the
 * schema and plans one column per field. begin fixes each column's two cell styles in the writer
 * and emits the header row. write_next_batch is then called until it returns false. Each batch is
 * bound into columns_, one ColumnView per plan reused across batches, plus an ArrayView for the
 * struct's own row validity; BatchRows reads through both while the writer writes the rows,
 * starting from rows_written_.
 */
#include "core/arrow/table_writer.h"

#include "core/arrow/batch_rows.h"
#include "core/worksheet/row.h"

namespace sorvo::arrow {

Result<std::unique_ptr<ArrowTableWriter>> ArrowTableWriter::open(ArrowSource source, TableOptions options,
                                                                ZoneFiles* zone_files) {
  std::unique_ptr<ArrowTableWriter> table(new ArrowTableWriter(std::move(source), std::move(options)));
  SORVO_TRY(table->source_.read_schema());
  const ArrowSchema& schema = table->source_.schema();
  // The count is checked before planning, so a schema too wide for a sheet fails before any column
  // is planned.
  if (column_count(schema) > kMaxSheetColumns) {
    return make_error(ErrorCode::SchemaViolation, "the table has " + std::to_string(column_count(schema)) +
                                                      " columns, beyond the sheet limit of " +
                                                      std::to_string(kMaxSheetColumns));
  }
  // The zones are read into the writer's own zones_, so what came through zone_files stays with
  // the writer after the caller's ZoneFiles is gone.
  Result<std::vector<ColumnPlan>> plans = plan_columns(schema, table->options_.overrides, table->zones_, zone_files);
  if (plans.failed()) return std::move(plans).error();
  table->plans_ = std::move(plans).value();
  // One view per plan, filled anew by bind_batch for each batch.
  table->columns_.resize(table->plans_.size());
  return table;
}

Status ArrowTableWriter::begin(WorkbookWriter& writer) {
  const auto count = static_cast<uint32_t>(plans_.size());
  // The header row gets its own CellStore with one bold style shared by all its cells. There is
  // one cell per plan, in plan order, so cell_count matches the number of columns.
  if (options_.header) {
    // The column names, bold; an empty name is a bold blank cell.
    CellStore store;
    CellStyle bold;
    bold.font.emplace().bold = true;
    const uint32_t style = store.add_style(bold);
    for (const ColumnPlan& plan : plans_) {
      Cell& cell = store.cells.emplace_back();
      cell.type = plan.name.empty() ? CellType::Blank : CellType::String;
      cell.flags = Cell::kHasStyle;
      cell.style = style;
      if (!plan.name.empty()) store.set_text(cell, plan.name);
    }
    Row row;
    row.cell_count = count;
    SORVO_TRY(writer.write_row(row, store));
  }
  for (uint32_t k = 0; k < count; ++k) {
    ColumnPlan& plan = plans_[k];
    NumFmtRef format = plan.default_format;
    // An override's cell replaces the planned default format. For a currency cell the plan also
    // records the divisor of the currency's minor unit, which later batches render with.
    if (plan.override_cell != nullptr) {
      Result<NumFmtRef> chosen = cell_number_format(*plan.override_cell, options_.formats, writer.locale());
      if (chosen.failed()) return std::move(chosen).error();
      format = std::move(chosen).value();
      if (plan.override_cell->type == CellType::Currency) {
        plan.minor_unit_divisor = currency_divisor(options_.formats.currency_of(*plan.override_cell));
      }
    }
    // Each column gets two style indices bound to column k: one with its chosen format and one
    // with General.
    Result<uint32_t> value_style = writer.cell_style_index(k, format);
    if (value_style.failed()) return std::move(value_style).error();
    Result<uint32_t> general_style = writer.cell_style_index(k, NumFmtRef::general());
    if (general_style.failed()) return std::move(general_style).error();
    plan.value_at = ColumnCellAt(k, value_style.value());
    plan.general_at = ColumnCellAt(k, general_style.value());
  }
  return {};
}

Status ArrowTableWriter::bind_batch(const ArrowArray& batch, ArrayView& rows) {
  rows = ArrayView{};
  const ArrowSchema& schema = source_.schema();
  const bool table = column_schema(schema, 0) != &schema;
  if (!table) {  // a single array: the column itself
    const ColumnPlan& plan = plans_[0];
    rows.length = batch.length;
    return bind_column(columns_[0], batch, plan.type, 0, batch.length);
  }
  // A table's batch must be a struct array whose children match the plans one to one. A null
  // children pointer is accepted only when there are no columns.
  if (batch.n_children != static_cast<int64_t>(plans_.size()) || (batch.n_children != 0 && batch.children == nullptr)) {
    return make_error(ErrorCode::SchemaViolation, "an Arrow batch has " + std::to_string(batch.n_children) +
                                                      " columns where its schema has " +
                                                      std::to_string(plans_.size()));
  }
  if (batch.offset < 0 || batch.length < 0) {
    return make_error(ErrorCode::SchemaViolation, "an Arrow batch has a negative length");
  }
  // A struct array's own validity makes whole rows null.
  rows.offset = batch.offset;
  rows.length = batch.length;
  // The struct's validity is used only when the batch reports nulls and carries buffers; otherwise
  // rows keeps the validity of a default ArrayView.
  if (batch.null_count != 0 && batch.n_buffers >= 1 && batch.buffers != nullptr) {
    rows.validity = static_cast<const uint8_t*>(batch.buffers[0]);
  }
  for (size_t k = 0; k < plans_.size(); ++k) {
    const ArrowArray* child = batch.children[k];
    if (child == nullptr) return make_error(ErrorCode::SchemaViolation, "an Arrow batch lacks a column");
    // Each child is bound with the struct's offset and length, so its values line up with the
    // struct's rows.
    SORVO_TRY(bind_column(columns_[k], *child, plans_[k].type, batch.offset, batch.length));
  }
  return {};
}

Result<bool> ArrowTableWriter::write_next_batch(WorkbookWriter& writer) {
  Result<bool> more = source_.next(batch_);
  // A failed read and the end of the data are both returned unchanged; only a real batch goes on.
  if (more.failed() || !more.value()) return more;
  ArrayView rows;
  Status bound = bind_batch(batch_.get(), rows);
  if (bound.failed()) {
    // The batch is released on every path out, here before the binding error is returned.
    batch_.reset();
    return std::move(bound).error();
  }
  BatchRows batch_rows(plans_, columns_, rows, rows_written_);
  const auto count = static_cast<uint64_t>(rows.length);
  Status written = writer.write_rows(batch_rows, count, static_cast<uint32_t>(plans_.size()));
  batch_.reset();
  if (written.failed()) return std::move(written).error();
  // rows_written_ grows only when the whole batch was written, so the next batch's rows continue
  // from the last row written.
  rows_written_ += count;
  return true;
}

}  // namespace sorvo::arrow
