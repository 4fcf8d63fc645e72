/*
 * Turns cell styles into the XML fragments of the styles part and gives each distinct fragment an
 * index. Fonts, fills, borders and cell formats each live in their own InternTable, so the same
 * text always maps to the same index. register_format builds the font, fill and border fragments
 * first, then an xf whose fontId, fillId and borderId point into those tables. Custom
 * number-format codes get ids from 164 upward, in the order they are first seen. mark and rollback
 * shrink every table, and the plain-format caches, back to an earlier size. render writes each
 * table in index order.
 */
#include "core/style/style_registry.h"

#include "core/unicode/quoted_text.h"
#include "core/xml/namespaces.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

// The font sizes spreadsheet applications accept, in points.
constexpr double kMinFontSize = 1;
constexpr double kMaxFontSize = 409;

// Font 0, referenced by the default xf and by every cell format whose style has no font.
constexpr std::string_view kDefaultFont =
    "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";

// Runs the text through escape_xstring, the escaping render also uses for custom codes, and copies
// the result into a std::string fragment.
void append_escaped(std::string& out, std::string_view text) {
  ByteBuffer b;
  escape_xstring(b, text);
  out.append(b.view());
}

// A set upper value replaces the lower one whole and an unset one leaves it alone; for border
// edges this swaps the entire BorderEdge, colour included.
template <class T>
void merge(std::optional<T>& lower, const std::optional<T>& upper) {
  if (upper) lower = upper;
}

// Any value outside the four cases falls back to "thin".
std::string_view border_style_name(BorderStyle style) {
  switch (style) {
    case BorderStyle::Thin: return "thin";
    case BorderStyle::Medium: return "medium";
    case BorderStyle::Thick: return "thick";
    case BorderStyle::Double: return "double";
  }
  return "thin";
}

// An absent edge, or one without a style, becomes an empty element such as <left/>. An edge with
// no colour is opaque black. A bad colour returns BadColor with `out` half written, and the caller
// then drops that fragment.
Status append_edge(std::string& out, std::string_view tag, const std::optional<BorderEdge>& edge) {
  out += '<';
  out += tag;
  if (!edge || !edge->style) {
    out += "/>";
    return {};
  }
  std::string argb = "FF000000";
  if (edge->color) SORVO_TRY(colour_argb(*edge->color, argb));
  out += " style=\"";
  out += border_style_name(*edge->style);
  out += "\"><color rgb=\"";
  out += argb;
  out += "\"/></";
  out += tag;
  out += '>';
  return {};
}

}  // namespace

// Example: lower font {bold, size 10} under upper font {size 12} gives {bold, size 12}, while an
// upper fill simply replaces the lower fill.
void overlay_style(CellStyle& lower, const CellStyle& upper) {
  if (upper.font) {
    if (!lower.font) lower.font.emplace();
    merge(lower.font->bold, upper.font->bold);
    merge(lower.font->italic, upper.font->italic);
    merge(lower.font->size, upper.font->size);
    merge(lower.font->color, upper.font->color);
    merge(lower.font->name, upper.font->name);
  }
  merge(lower.fill, upper.fill);
  if (upper.align) {
    if (!lower.align) lower.align.emplace();
    merge(lower.align->horizontal, upper.align->horizontal);
    merge(lower.align->vertical, upper.align->vertical);
    merge(lower.align->wrap, upper.align->wrap);
  }
  if (upper.border) {
    if (!lower.border) lower.border.emplace();
    merge(lower.border->top, upper.border->top);
    merge(lower.border->bottom, upper.border->bottom);
    merge(lower.border->left, upper.border->left);
    merge(lower.border->right, upper.border->right);
  }
}

// The '#' is optional and exactly six hex digits must follow. Lower-case digits are upper-cased
// and "FF" (opaque) goes in front. On failure `argb` is left untouched and the message quotes the
// input as given, '#' and all.
Status colour_argb(std::string_view colour, std::string& argb) {
  std::string_view hex = colour;
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  bool ok = hex.size() == 6;
  for (size_t i = 0; ok && i < hex.size(); ++i) {
    const char c = hex[i];
    ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!ok) {
    std::string message = "invalid colour ";
    append_quoted(message, colour);
    message += "; expected #rrggbb hex";
    return make_error(ErrorCode::BadColor, std::move(message));
  }
  argb = "FF";
  for (char c : hex) argb += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  return {};
}

// The returned index is the fragment's position in `entries`, which is also where render writes
// it, so ids in xf attributes line up with element order.
uint32_t StyleRegistry::InternTable::intern(std::string&& fragment) {
  auto it = ids.find(fragment);
  if (it != ids.end()) return it->second;
  // The entry first: should the index fail to take it, truncate() still
  // finds and removes it.
  const auto index = static_cast<uint32_t>(entries.size());
  entries.push_back(std::move(fragment));
  ids.emplace(entries.back(), index);
  return index;
}

// Pops from the back because entries are only ever appended, so the newest are last; each popped
// text is also removed from `ids`.
void StyleRegistry::InternTable::truncate(size_t size) {
  while (entries.size() > size) {
    ids.erase(entries.back());
    entries.pop_back();
  }
}

// The plain-format caches are not recorded, because rollback works out which of them to drop from
// the xf count alone.
StyleRegistry::Mark StyleRegistry::mark() const {
  return {fonts_.entries.size(), fills_.entries.size(), borders_.entries.size(), xfs_.entries.size(),
          custom_formats_.size()};
}

// A cached plain index at or past the mark would name an xf that no longer exists, so it is reset,
// or erased from the map, to be registered afresh. Because custom ids are 164 plus their position,
// dropping the newest keeps them contiguous.
void StyleRegistry::rollback(const Mark& mark) {
  fonts_.truncate(mark.fonts);
  fills_.truncate(mark.fills);
  borders_.truncate(mark.borders);
  xfs_.truncate(mark.xfs);
  while (custom_formats_.size() > mark.custom_formats) {
    custom_ids_.erase(custom_formats_.back().second);
    custom_formats_.pop_back();
  }
  for (auto& index : plain_builtin_) {
    if (index != kNoIndex && index >= mark.xfs) index = kNoIndex;
  }
  std::erase_if(plain_custom_, [&](const auto& entry) { return entry.second >= mark.xfs; });
}

// Every table starts non-empty, so index 0 always means "the default". The two fills "none" and
// "gray125" take indexes 0 and 1, so the first solid fill gets 2. plain_builtin_ is a bare array
// and has to be filled with kNoIndex here.
StyleRegistry::StyleRegistry() {
  fonts_.intern(std::string(kDefaultFont));
  fills_.intern("<fill><patternFill patternType=\"none\"/></fill>");
  fills_.intern("<fill><patternFill patternType=\"gray125\"/></fill>");
  borders_.intern("<border><left/><right/><top/><bottom/><diagonal/></border>");
  xfs_.intern("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
  for (auto& index : plain_builtin_) index = kNoIndex;
}

// Built-in ids pass through unchecked. A custom code is looked up by its text: the first new code
// gets 164, the next 165, and a repeated code reuses its id.
uint32_t StyleRegistry::numfmt_id(const NumFmtRef& format) {
  if (format.builtin) return format.id;
  auto it = custom_ids_.find(format.code);
  if (it != custom_ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(164 + custom_formats_.size());
  custom_formats_.emplace_back(id, format.code);  // first, as in InternTable::intern
  custom_ids_.emplace(format.code, id);
  return id;
}

// Tables filled early are not undone when a later step fails; for example, a custom code or a font
// stays registered if the fill colour is bad. A caller that must leave nothing behind brackets the
// call with mark and rollback.
Result<uint32_t> StyleRegistry::register_format(const CellStyle& style, const NumFmtRef& format) {
  const uint32_t numfmt = numfmt_id(format);

  uint32_t font = 0;
  if (style.font) {
    const Font& f = *style.font;
    // The negated range test also rejects a NaN size.
    if (f.size && !(*f.size >= kMinFontSize && *f.size <= kMaxFontSize)) {
      return make_error(ErrorCode::SchemaViolation, "font size " + number_text(*f.size) +
                                                        " is outside 1 to 409 points");
    }
    std::string fragment = "<font>";
    if (f.bold.value_or(false)) fragment += "<b/>";
    if (f.italic.value_or(false)) fragment += "<i/>";
    fragment += "<sz val=\"";
    // An unset size is written as 11, the size of the default font.
    fragment += number_text(f.size.value_or(11));
    fragment += "\"/>";
    // An explicit colour is written as rgb; otherwise theme colour 1 is used, as in the default
    // font.
    if (f.color) {
      std::string argb;
      SORVO_TRY(colour_argb(*f.color, argb));
      fragment += "<color rgb=\"" + argb + "\"/>";
    } else {
      fragment += "<color theme=\"1\"/>";
    }
    fragment += "<name val=\"";
    // The name is escaped because it lands inside an attribute value; an unset name becomes
    // Calibri.
    if (f.name) append_escaped(fragment, *f.name);
    else fragment += "Calibri";
    fragment += "\"/><family val=\"2\"/></font>";
    font = fonts_.intern(std::move(fragment));
  }

  uint32_t fill = 0;
  if (style.fill) {
    std::string argb;
    SORVO_TRY(colour_argb(*style.fill, argb));
    fill = fills_.intern("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + argb +
                         "\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  }

  uint32_t border = 0;
  if (style.border) {
    std::string fragment = "<border>";
    // The edges go in the same order as the default border fragment: left, right, top, bottom,
    // then diagonal.
    SORVO_TRY(append_edge(fragment, "left", style.border->left));
    SORVO_TRY(append_edge(fragment, "right", style.border->right));
    SORVO_TRY(append_edge(fragment, "top", style.border->top));
    SORVO_TRY(append_edge(fragment, "bottom", style.border->bottom));
    fragment += "<diagonal/></border>";
    border = borders_.intern(std::move(fragment));
  }

  // xfId 0 refers to the single cellStyleXfs entry that render writes.
  std::string xf = "<xf numFmtId=\"" + std::to_string(numfmt) + "\" fontId=\"" + std::to_string(font) +
                   "\" fillId=\"" + std::to_string(fill) + "\" borderId=\"" + std::to_string(border) + "\" xfId=\"0\"";
  // Each apply flag is written only when its index differs from the default 0; numFmtId 0 is the
  // built-in General format.
  if (numfmt != 0) xf += " applyNumberFormat=\"1\"";
  if (font != 0) xf += " applyFont=\"1\"";
  if (fill != 0) xf += " applyFill=\"1\"";
  if (border != 0) xf += " applyBorder=\"1\"";
  if (!style.align) {
    xf += "/>";
  } else {
    const Align& a = *style.align;
    xf += " applyAlignment=\"1\"><alignment";
    if (a.horizontal) {
      // Indexed by the enum's integer value; the vertical names below work the same way.
      static constexpr std::string_view names[] = {"left", "center", "right"};
      xf += " horizontal=\"";
      xf += names[static_cast<int>(*a.horizontal)];
      xf += '"';
    }
    if (a.vertical) {
      static constexpr std::string_view names[] = {"top", "center", "bottom"};
      xf += " vertical=\"";
      xf += names[static_cast<int>(*a.vertical)];
      xf += '"';
    }
    if (a.wrap.value_or(false)) xf += " wrapText=\"1\"";
    xf += "/></xf>";
  }
  // The whole xf text is the key, so two styles that render identically share one cell-format
  // index.
  return xfs_.intern(std::move(xf));
}

// For example, built-in 14 uses plain_builtin_[14]. Built-in 100 is keyed "\x01100" and the custom
// code "100" is keyed "\x02100", so the two never collide. The slot pointer stays valid across
// register_format, which never touches plain_custom_.
uint32_t StyleRegistry::plain_format(const NumFmtRef& format) {
  uint32_t* slot;
  if (format.builtin && format.id < 64) {
    slot = &plain_builtin_[format.id];
  } else {
    std::string key = format.builtin ? "\x01" + std::to_string(format.id) : format.code;
    if (!format.builtin) key.insert(key.begin(), '\x02');
    slot = &plain_custom_.try_emplace(std::move(key), kNoIndex).first->second;
  }
  if (*slot == kNoIndex) {
    // The empty style has no colours, so registering it cannot fail.
    Result<uint32_t> index = register_format(CellStyle{}, format);
    *slot = index.value();
  }
  return *slot;
}

// The parts are written in this order: numFmts (left out when there is no custom code), fonts,
// fills, borders, cellStyleXfs, cellXfs, cellStyles. Each count is its table's size, so ids match
// element positions.
void StyleRegistry::render(ByteBuffer& out) const {
  out.lit(SORVO_XML_DECLARATION "\n<styleSheet xmlns=\"" SORVO_NS_MAIN "\">");
  if (!custom_formats_.empty()) {
    out.lit("<numFmts count=\"");
    append_uint(out, custom_formats_.size());
    out.lit("\">");
    for (const auto& [id, code] : custom_formats_) {
      out.lit("<numFmt numFmtId=\"");
      append_uint(out, id);
      out.lit("\" formatCode=\"");
      escape_xstring(out, code);
      out.lit("\"/>");
    }
    out.lit("</numFmts>");
  }
  auto table = [&](std::string_view tag, const InternTable& t) {
    out.push('<');
    out.append(tag);
    out.lit(" count=\"");
    append_uint(out, t.entries.size());
    out.lit("\">");
    for (const std::string& e : t.entries) out.append(e);
    out.lit("</");
    out.append(tag);
    out.push('>');
  };
  table("fonts", fonts_);
  table("fills", fills_);
  table("borders", borders_);
  out.lit("<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>");
  table("cellXfs", xfs_);
  out.lit("<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>");
}

}  // namespace sorvo
