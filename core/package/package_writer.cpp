/*
 * Builds the fixed OPC parts of a workbook package as XML text: content types, package and
 * workbook relationships, core and app properties and the workbook's sheet list. Sheets are
 * numbered from 1 in the order given. That number names the worksheet part, the sheetId and the
 * relationship id, so the texts agree with one another. The returned Package keeps the texts and
 * views of them in archive order, with the styles text only referenced.
 */
#include "core/package/package_writer.h"

#include "core/xml/namespaces.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

constexpr std::string_view kPackageRels =
    SORVO_XML_DECLARATION "\n<Relationships xmlns=\"" SORVO_NS_PKG_REL "\">"
    "<Relationship Id=\"rId1\" Type=\"" SORVO_RT_OFFICE_DOCUMENT "\" Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"" SORVO_RT_CORE_PROPERTIES "\" Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"" SORVO_RT_EXTENDED_PROPERTIES "\" Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// Writes the element only when the value is set, so an unset property leaves no empty element; the
// value is escaped and the tag is written as given.
void property(ByteBuffer& out, std::string_view tag, const std::optional<std::string>& value) {
  if (!value) return;
  out.push('<');
  out.append(tag);
  out.push('>');
  escape_xml(out, *value);
  out.lit("</");
  out.append(tag);
  out.push('>');
}

}  // namespace

Package PackageWriter::build(const std::vector<std::string_view>& sheet_names, const DocMeta& meta,
                             std::string_view styles_text) {
  Package p;
  const size_t n = sheet_names.size();

  ByteBuffer& ct = p.content_types_;
  ct.lit(SORVO_XML_DECLARATION "\n<Types xmlns=\"" SORVO_NS_CT "\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
  // One override per worksheet part: with 3 sheets, sheet1.xml to sheet3.xml, the same names as
  // sheet_part_names_ below.
  for (size_t i = 1; i <= n; ++i) {
    ct.lit("<Override PartName=\"/xl/worksheets/sheet");
    append_uint(ct, i);
    ct.lit(".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
  }
  ct.lit("<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>");

  p.core_.lit(SORVO_XML_DECLARATION "\n<cp:coreProperties xmlns:cp=\"" SORVO_NS_CORE "\" xmlns:dc=\"" SORVO_NS_DC "\">");
  property(p.core_, "dc:title", meta.title);
  property(p.core_, "dc:creator", meta.author);
  property(p.core_, "dc:subject", meta.subject);
  p.core_.lit("</cp:coreProperties>");

  p.app_.lit(SORVO_XML_DECLARATION "\n<Properties xmlns=\"" SORVO_NS_EXT "\"><Application>sorvo-xlsx</Application>");
  property(p.app_, "Company", meta.company);
  p.app_.lit("</Properties>");

  ByteBuffer& wb = p.workbook_;
  wb.lit(SORVO_XML_DECLARATION "\n<workbook xmlns=\"" SORVO_NS_MAIN "\" xmlns:r=\"" SORVO_NS_R "\"><sheets>");
  // Sheet i gets sheetId i and r:id rId{i}, which the workbook relationships below resolve to
  // worksheets/sheet{i}.xml.
  for (size_t i = 1; i <= n; ++i) {
    wb.lit("<sheet name=\"");
    escape_xstring(wb, sheet_names[i - 1]);
    wb.lit("\" sheetId=\"");
    append_uint(wb, i);
    wb.lit("\" r:id=\"rId");
    append_uint(wb, i);
    wb.lit("\"/>");
  }
  wb.lit("</sheets></workbook>");

  ByteBuffer& rels = p.workbook_rels_;
  rels.lit(SORVO_XML_DECLARATION "\n<Relationships xmlns=\"" SORVO_NS_PKG_REL "\">");
  for (size_t i = 1; i <= n; ++i) {
    rels.lit("<Relationship Id=\"rId");
    append_uint(rels, i);
    rels.lit("\" Type=\"" SORVO_RT_WORKSHEET "\" Target=\"worksheets/sheet");
    append_uint(rels, i);
    rels.lit(".xml\"/>");
  }
  // Styles take the first id after the sheets: with 3 sheets, rId4, so no id repeats.
  rels.lit("<Relationship Id=\"rId");
  append_uint(rels, n + 1);
  rels.lit("\" Type=\"" SORVO_RT_STYLES "\" Target=\"styles.xml\"/></Relationships>");

  p.sheet_part_names_.reserve(n);
  // Part names inside the archive carry no leading slash, unlike the PartName values in the
  // content types.
  for (size_t i = 1; i <= n; ++i) p.sheet_part_names_.push_back("xl/worksheets/sheet" + std::to_string(i) + ".xml");

  // The views point into p's own buffers and into the caller's styles text, so styles_text must
  // outlive the Package.
  p.fixed_ = {{"[Content_Types].xml", ct.view()},   {"_rels/.rels", kPackageRels},
              {"docProps/core.xml", p.core_.view()}, {"docProps/app.xml", p.app_.view()},
              {"xl/workbook.xml", wb.view()},        {"xl/_rels/workbook.xml.rels", rels.view()},
              {"xl/styles.xml", styles_text}};
  return p;
}

}  // namespace sorvo
