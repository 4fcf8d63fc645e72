// Namespace and relationship-type identifiers of the XML the system writes.
// Macros, so that they join string literals at compile time.
#pragma once

// Namespace names are compared as exact strings, so any change of character, case or trailing
// slash makes a reader treat the elements as belonging to another vocabulary.
#define SORVO_NS_MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define SORVO_NS_R "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define SORVO_NS_CT "http://schemas.openxmlformats.org/package/2006/content-types"
#define SORVO_NS_PKG_REL "http://schemas.openxmlformats.org/package/2006/relationships"
#define SORVO_NS_CORE "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
#define SORVO_NS_DC "http://purl.org/dc/elements/1.1/"
#define SORVO_NS_EXT "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"
// Relationship types go whole into a Type attribute; core properties sit under the package/2006
// tree while the other types sit under officeDocument/2006.
#define SORVO_RT_OFFICE_DOCUMENT "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
#define SORVO_RT_CORE_PROPERTIES "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
// The backslash carries the definition onto the next line, and the URI stays one string literal.
#define SORVO_RT_EXTENDED_PROPERTIES \
  "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
#define SORVO_RT_WORKSHEET "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
#define SORVO_RT_STYLES "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"
// Unlike the others, these two encryption namespaces lie outside the openxmlformats tree.
#define SORVO_NS_ENCRYPTION "http://schemas.microsoft.com/office/2006/encryption"
#define SORVO_NS_KEY_PASSWORD "http://schemas.microsoft.com/office/2006/keyEncryptor/password"

// The declared UTF-8 encoding must match the bytes written after it.
#define SORVO_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
