/*
 * Presents a QDomDocument tree as reference-counted COM-style objects. createXmlDocument wraps a
 * parsed document; from there callers create, look up and append nodes, and each creation or
 * lookup makes a new wrapper around a node and a handle to its document. QDom handles share their
 * data, so a change made through one wrapper shows in the others and in xmlOf, which writes the
 * tree out.
 */
#include "platform/xmldom.h"

#include "platform/xmldom_p.h"

#include <QDomNamedNodeMap>
#include <QDomNodeList>

#include <atomic>
#include <new>
#include <vector>

namespace platform {

// QueryInterface compares these by value with the identifier the caller brings, so one changed
// digit turns the answer into E_NOINTERFACE.
const IID IID_IInspectable
    = { 0xAF86E2E0, 0xB12D, 0x4C6A, { 0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90 } };
const IID IID_IXmlDocument
    = { 0xF7F3A506, 0x1E87, 0x42D6, { 0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94 } };
const IID IID_IXmlNode = { 0x1C741D59, 0x2122, 0x47D5, { 0xA8, 0x56, 0x83, 0xF3, 0xD4, 0x21, 0x48, 0x75 } };
const IID IID_IXmlElement
    = { 0x2DFB8A1F, 0x6B10, 0x4EF8, { 0x9F, 0x83, 0xEF, 0xCC, 0xE8, 0xFA, 0xEC, 0x37 } };
const IID IID_IXmlText = { 0xF931A4CB, 0x308D, 0x4760, { 0xA1, 0xD5, 0x43, 0xB6, 0x74, 0x50, 0xAC, 0x7E } };
const IID IID_IXmlNodeList
    = { 0x8C60AD77, 0x83A4, 0x4EC1, { 0x9C, 0x54, 0x7B, 0xA4, 0x29, 0xE1, 0x3D, 0xA6 } };
const IID IID_IXmlNamedNodeMap
    = { 0xB3A69EB0, 0xAAB0, 0x4B82, { 0xA6, 0xFA, 0xB1, 0x45, 0x3F, 0x7C, 0x02, 0x1B } };

namespace {

// Every node kind in one object: what it answers to depends on the node it stands for, as the
// platform's classes do. The document handle keeps the tree alive.
class Node final : public RefCounted<IXmlNode, IXmlElement, IXmlText, IXmlDocument> {
public:
    Node(QDomDocument document, QDomNode node)
        : document(std::move(document))
        , node(std::move(node))
    { }

    static Node* from(IUnknown* object) { return dynamic_cast<Node*>(object); }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // These three get one fixed base: Node inherits IInspectable once per interface, so a cast
        // straight to it would be ambiguous, and COM expects the same IUnknown pointer on every
        // query.
        if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IXmlNode)
            *object = static_cast<IXmlNode*>(this);
        else if (riid == IID_IXmlElement && node.isElement())
            *object = static_cast<IXmlElement*>(this);
        else if (riid == IID_IXmlText && node.isText())
            *object = static_cast<IXmlText*>(this);
        else if (riid == IID_IXmlDocument && node.isDocument())
            *object = static_cast<IXmlDocument*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    HRESULT AppendChild(IXmlNode* newChild, IXmlNode** appendedChild) override
    {
        if (appendedChild)
            *appendedChild = nullptr;
        // QDom handles are equal only when they refer to the same node, so a child made by another
        // document is refused, as is null or an object that is not a Node.
        Node* child = from(newChild);
        if (!child || child->document != document)
            return E_INVALIDARG;
        if (node.isAttr()) {
            if (!child->node.isText())
                return E_INVALIDARG;
            // Only the characters are copied: appending "c" to an attribute holding "ab" leaves
            // "abc", and the text node itself stays outside the attribute.
            QDomAttr attribute = node.toAttr();
            attribute.setValue(attribute.value() + child->node.toText().data());
        } else if (node.appendChild(child->node).isNull()) {
            return E_INVALIDARG;
        }
        // The caller gets back the very object it passed in, not a new wrapper, so the second
        // pointer needs a reference of its own.
        if (appendedChild) {
            child->AddRef();
            *appendedChild = static_cast<IXmlNode*>(child);
        }
        return S_OK;
    }

    HRESULT get_Attributes(IXmlNamedNodeMap** attributes) override;

    HRESULT SetAttribute(HSTRING name, HSTRING value) override
    {
        const QString attributeName = toQString(name);
        if (attributeName.isEmpty())
            return E_INVALIDARG;
        node.toElement().setAttribute(attributeName, toQString(value));
        return S_OK;
    }

    HRESULT CreateElement(HSTRING tagName, IXmlElement** element) override
    {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        // The element belongs to the document but has no parent yet; it shows in the markup once
        // AppendChild has put it into the tree.
        const QDomElement created = document.createElement(toQString(tagName));
        if (created.isNull())
            return E_INVALIDARG;
        *element = new (std::nothrow) Node(document, created);
        return *element ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT CreateTextNode(HSTRING data, IXmlText** text) override
    {
        if (!text)
            return E_POINTER;
        *text = new (std::nothrow) Node(document, document.createTextNode(toQString(data)));
        return *text ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetElementsByTagName(HSTRING tagName, IXmlNodeList** elements) override;

    QDomDocument document;
    QDomNode node;
};

// The matches are gathered once, so the length and indexes stay put while the tree changes, though
// the nodes themselves are still the live ones.
class NodeList final : public RefCounted<IXmlNodeList> {
public:
    NodeList(QDomDocument document, std::vector<QDomNode> nodes)
        : document(std::move(document))
        , nodes(std::move(nodes))
    { }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IInspectable && riid != IID_IXmlNodeList)
            return E_NOINTERFACE;
        *object = static_cast<IXmlNodeList*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT get_Length(UINT* length) override
    {
        if (!length)
            return E_POINTER;
        *length = static_cast<UINT>(nodes.size());
        return S_OK;
    }

    HRESULT Item(UINT index, IXmlNode** node) override
    {
        if (!node)
            return E_POINTER;
        *node = nullptr;
        // With two nodes, index 2 leaves here. A valid index gets a new wrapper on each call, so
        // asking twice returns different objects for the same node.
        if (index >= nodes.size())
            return S_OK;
        *node = new (std::nothrow) Node(document, nodes[index]);
        return *node ? S_OK : E_OUTOFMEMORY;
    }

private:
    QDomDocument document;
    std::vector<QDomNode> nodes;
};

class Attributes final : public RefCounted<IXmlNamedNodeMap> {
public:
    Attributes(QDomDocument document, QDomElement element)
        : document(std::move(document))
        , element(std::move(element))
    { }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IInspectable && riid != IID_IXmlNamedNodeMap)
            return E_NOINTERFACE;
        *object = static_cast<IXmlNamedNodeMap*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT GetNamedItem(HSTRING name, IXmlNode** node) override
    {
        if (!node)
            return E_POINTER;
        *node = nullptr;
        // This is the element's own attribute, not a copy, so AppendChild on the wrapper changes
        // the element's markup.
        const QDomAttr attribute = element.attributeNode(toQString(name));
        if (attribute.isNull())
            return S_OK;
        *node = new (std::nothrow) Node(document, attribute);
        return *node ? S_OK : E_OUTOFMEMORY;
    }

private:
    QDomDocument document;
    QDomElement element;
};

HRESULT Node::get_Attributes(IXmlNamedNodeMap** attributes)
{
    if (!attributes)
        return E_POINTER;
    *attributes = nullptr;
    if (!node.isElement())
        return S_OK;
    *attributes = new (std::nothrow) Attributes(document, node.toElement());
    return *attributes ? S_OK : E_OUTOFMEMORY;
}

HRESULT Node::GetElementsByTagName(HSTRING tagName, IXmlNodeList** elements)
{
    if (!elements)
        return E_POINTER;
    // Searches the whole document, whichever node this wrapper stands for. A QDomNodeList follows
    // later changes to the tree; copying it into a vector fixes the result.
    const QDomNodeList found = document.elementsByTagName(toQString(tagName));
    std::vector<QDomNode> nodes;
    nodes.reserve(static_cast<std::size_t>(found.size()));
    for (int i = 0; i < found.size(); ++i)
        nodes.push_back(found.item(i));
    *elements = new (std::nothrow) NodeList(document, std::move(nodes));
    return *elements ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// The document serves as both the handle and the node, which makes isDocument() true and so lets
// QueryInterface answer IXmlDocument. The result is null when allocation fails.
ComPtr<IXmlDocument> createXmlDocument(const QDomDocument& document)
{
    ComPtr<IXmlDocument> result;
    *result.put() = new (std::nothrow) Node(document, document);
    return result;
}

QDomDocument domDocumentOf(IXmlDocument* document)
{
    const Node* node = Node::from(document);
    return node ? node->document : QDomDocument();
}

QString xmlOf(IXmlDocument* document)
{
    // An indent of -1 makes QDom add no whitespace of its own, which could otherwise end up in the
    // content.
    return domDocumentOf(document).toString(-1);
}

} // namespace platform
