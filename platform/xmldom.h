#pragma once

// The XML document classes, over QDomDocument. Only the operations the toast content needs.

#include "platform/activation.h"

#include <QString>

namespace platform {

extern const IID IID_IXmlDocument;
extern const IID IID_IXmlNode;
extern const IID IID_IXmlElement;
extern const IID IID_IXmlText;
extern const IID IID_IXmlNodeList;
extern const IID IID_IXmlNamedNodeMap;

struct IXmlNode;

struct IXmlNodeList : IInspectable {
    virtual HRESULT get_Length(UINT* length) = 0;
    // S_OK with a null node past the end.
    virtual HRESULT Item(UINT index, IXmlNode** node) = 0;
};

struct IXmlNamedNodeMap : IInspectable {
    // S_OK with a null node when there is no such attribute.
    virtual HRESULT GetNamedItem(HSTRING name, IXmlNode** node) = 0;
};

struct IXmlNode : IInspectable {
    // Appending a text node to an attribute adds to the attribute's value.
    virtual HRESULT AppendChild(IXmlNode* newChild, IXmlNode** appendedChild) = 0;
    // Null for anything but an element.
    virtual HRESULT get_Attributes(IXmlNamedNodeMap** attributes) = 0;
};

struct IXmlElement : IInspectable {
    virtual HRESULT SetAttribute(HSTRING name, HSTRING value) = 0;
};

struct IXmlText : IInspectable { };

struct IXmlDocument : IInspectable {
    virtual HRESULT CreateElement(HSTRING tagName, IXmlElement** element) = 0;
    virtual HRESULT CreateTextNode(HSTRING data, IXmlText** text) = 0;
    virtual HRESULT GetElementsByTagName(HSTRING tagName, IXmlNodeList** elements) = 0;
};

// The document as markup; empty for a document the layer did not make.
QString xmlOf(IXmlDocument* document);

} // namespace platform
