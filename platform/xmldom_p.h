#pragma once

#include "platform/xmldom.h"

#include <QDomDocument>

namespace platform {

// A new document object over a parsed document.
ComPtr<IXmlDocument> createXmlDocument(const QDomDocument& document);
// The document behind one of the layer's document objects; null for any other.
QDomDocument domDocumentOf(IXmlDocument* document);

} // namespace platform
