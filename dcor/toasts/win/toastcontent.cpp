/*
 * Builds the XML of one toast from a system template and keeps its image in a file that the XML
 * names. buildToastContent fetches the template, then silences it, sets the image, adds the
 * default action and fills the two text lines. The small helpers each find or create nodes and
 * hand back the first failing result. The PNG is cached in memory and compared with the file on
 * disk, so repeating the same icon costs neither an encoding nor a write.
 */
#include "dcor/toasts/win/toastcontent.h"

#include "dcor/toasts/win/shellfunctions.h"
#include "platform/files.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSaveFile>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace dcor::toasts::win {

using namespace platform;

namespace {

// A reference over a constant name, with its exact length.
template<std::size_t N> StringReference name(const char16_t (&text)[N])
{
    // N counts the terminating null, so u"toast" has N = 6 and length 5. The object is built
    // directly in the caller's place, and the literal outlives it.
    return StringReference(text, static_cast<UINT>(N - 1));
}

// The image's folder: a private one of ours in the user's private runtime folder, the same one the
// single-instance lock lives in.
QString privateFolder()
{
    return platform::privateRuntimeFolder(QStringLiteral("vorneth-launcher"));
}

bool sameContent(const QByteArray& path, const QByteArray& expected)
{
    // O_NOFOLLOW makes the open fail on a link, which then counts as different content.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than expected, so that a longer file shows: for 100 expected bytes, a file of
    // 150 fills all 101 and the sizes differ.
    QByteArray current(expected.size() + 1, Qt::Uninitialized);
    const ssize_t read = ::read(fd, current.data(), std::size_t(current.size()));
    ::close(fd);
    // A failed read gives -1, which equals no size, so the comparison is not reached with it.
    return read == expected.size()
        && std::memcmp(current.constData(), expected.constData(), std::size_t(read)) == 0;
}

// The image as PNG. Every reminder shows the same icon, and encoding it is most of a toast's own
// cost, so the last encoding is kept and reused for the same pixels.
QByteArray encodedPng(const QPixmap& image)
{
    // One lock covers all four values, which belong together: key, pixels and PNG describe the
    // same image.
    static std::mutex mutex;
    static qint64 lastKey = 0;
    static QImage lastImage;
    static QByteArray lastPng;
    const std::lock_guard<std::mutex> lock(mutex);
    // The cheap test first: an equal key means the same pixmap contents, without converting to an
    // image. An empty PNG means nothing has been encoded yet.
    if (!lastPng.isEmpty() && image.cacheKey() == lastKey)
        return lastPng;
    const QImage pixels = image.toImage();
    // A pixmap loaded anew has another key but may have equal pixels; then only the key is updated
    // and the PNG is kept.
    if (lastPng.isEmpty() || pixels != lastImage) {
        QByteArray png;
        QBuffer buffer(&png);
        // A failed encoding leaves the cached values alone and returns an empty array, which
        // saveImage takes as nothing to write.
        if (!buffer.open(QIODevice::WriteOnly) || !pixels.save(&buffer, "PNG"))
            return QByteArray();
        lastImage = pixels;
        lastPng = png;
    }
    lastKey = image.cacheKey();
    return lastPng;
}

void saveImage(const QPixmap& image, const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray png = encodedPng(image);
    if (png.isEmpty())
        return;
    // Replaced, never written through: whatever stands at the path (a link included) goes first.
    const QByteArray encoded = QFile::encodeName(path);
    // lstat describes a link itself, not its target. With no file there the zeroed mode is not a
    // regular file, so both branches are passed over and the image is written.
    struct stat info = {};
    if (::lstat(encoded.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        ::unlink(encoded.constData());
    else if (S_ISREG(info.st_mode) && info.st_size == png.size() && sameContent(encoded, png))
        return; // every reminder has the same icon: spare the write and its sync to disk
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader meets the
    // old image or the new one, not half of either. After a short write there is no commit and the
    // temporary file is discarded.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size())
        file.commit();
}

// Adds a text node after whatever the target already holds. The document has to create it, and
// AppendChild takes it only through its general node interface.
HRESULT appendText(IXmlDocument* document, IXmlNode* target, const QString& text)
{
    const StringReference reference(text);
    if (!reference.isValid())
        return E_FAIL;
    ComPtr<IXmlText> textNode;
    HRESULT hr = document->CreateTextNode(reference.get(), textNode.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> node;
    hr = textNode.as(IID_IXmlNode, &node);
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> appended;
    return target->AppendChild(node.get(), appended.put());
}

// A tag name that could not be created fails here, so callers can pass the result of name()
// unchecked.
HRESULT elements(IXmlDocument* document, const StringReference& tag, ComPtr<IXmlNodeList>* list)
{
    if (!tag.isValid())
        return E_FAIL;
    return document->GetElementsByTagName(tag.get(), list->put());
}

// Appends a node as the last child of the document's toast element.
HRESULT appendToToast(IXmlDocument* document, IXmlNode* node)
{
    ComPtr<IXmlNodeList> toasts;
    HRESULT hr = elements(document, name(u"toast"), &toasts);
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> toast;
    hr = toasts->Item(0, toast.put());
    // Item can succeed and still give no node. That case becomes E_FAIL, as returning its success
    // code would report an append that did not happen.
    if (FAILED(hr) || !toast)
        return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IXmlNode> appended;
    return toast->AppendChild(node, appended.put());
}

// Ends with an audio element whose silent attribute is "true", either the template's own or a new
// one under the toast element.
HRESULT makeSilent(IXmlDocument* document)
{
    const StringReference audioName = name(u"audio");
    const StringReference silentName = name(u"silent");
    const StringReference trueValue = name(u"true");
    // audioName is left to elements, which checks it before it is used to create anything.
    if (!silentName.isValid() || !trueValue.isValid())
        return E_FAIL;
    ComPtr<IXmlNodeList> audioList;
    HRESULT hr = elements(document, audioName, &audioList);
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> audio;
    hr = audioList->Item(0, audio.put());
    if (FAILED(hr))
        return hr;
    // Unlike in the other lookups, a missing node is a normal case here and leads to the creation
    // below.
    if (audio) {
        ComPtr<IXmlElement> element;
        hr = audio.as(IID_IXmlElement, &element);
        return FAILED(hr) ? hr : element->SetAttribute(silentName.get(), trueValue.get());
    }

    ComPtr<IXmlElement> created;
    hr = document->CreateElement(audioName.get(), created.put());
    if (FAILED(hr))
        return hr;
    hr = created->SetAttribute(silentName.get(), trueValue.get());
    if (FAILED(hr))
        return hr;
    // Attributes are set through the element interface, but appending needs the node interface of
    // the same object.
    ComPtr<IXmlNode> createdNode;
    hr = created.as(IID_IXmlNode, &createdNode);
    if (FAILED(hr))
        return hr;
    return appendToToast(document, createdNode.get());
}

// Fills the src attribute of the template's first image element. The element and its attribute
// must both be in the template already; neither is created here.
HRESULT setImage(IXmlDocument* document, const QPixmap& image)
{
    ComPtr<IXmlNodeList> images;
    HRESULT hr = elements(document, name(u"image"), &images);
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> imageNode;
    hr = images->Item(0, imageNode.put());
    if (FAILED(hr) || !imageNode)
        return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IXmlNamedNodeMap> attributes;
    hr = imageNode->get_Attributes(attributes.put());
    if (FAILED(hr) || !attributes)
        return FAILED(hr) ? hr : E_FAIL;
    const StringReference srcName = name(u"src");
    if (!srcName.isValid())
        return E_FAIL;
    ComPtr<IXmlNode> src;
    hr = attributes->GetNamedItem(srcName.get(), src.put());
    if (FAILED(hr) || !src)
        return FAILED(hr) ? hr : E_FAIL;

    // A failed save leaves the file as it was; the toast names it anyway.
    const QString path = toastImagePath();
    // Saved before the path enters the document, so the file is in place by the time the toast is
    // shown. Toasts share this one path, so a different image replaces the previous one.
    saveImage(image, path);
    return appendText(document, src.get(), QDir::toNativeSeparators(path));
}

// <actions><action content="label" arguments="default"/></actions> as the toast's last child: the
// toast's own action, which a click on its body takes too.
HRESULT addDefaultAction(IXmlDocument* document, const QString& label)
{
    // These four strings are checked before any node is created, so a label that is refused leaves
    // the document unchanged.
    const StringReference contentName = name(u"content");
    const StringReference argumentsName = name(u"arguments");
    const StringReference defaultValue = name(u"default");
    const StringReference labelValue(label);
    if (!contentName.isValid() || !argumentsName.isValid() || !defaultValue.isValid()
        || !labelValue.isValid())
        return E_FAIL;
    ComPtr<IXmlElement> actions;
    HRESULT hr = document->CreateElement(name(u"actions").get(), actions.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlElement> action;
    hr = document->CreateElement(name(u"action").get(), action.put());
    if (FAILED(hr))
        return hr;
    hr = action->SetAttribute(contentName.get(), labelValue.get());
    if (FAILED(hr))
        return hr;
    hr = action->SetAttribute(argumentsName.get(), defaultValue.get());
    if (FAILED(hr))
        return hr;
    ComPtr<IXmlNode> actionsNode;
    ComPtr<IXmlNode> actionNode;
    if (FAILED(hr = actions.as(IID_IXmlNode, &actionsNode))
        || FAILED(hr = action.as(IID_IXmlNode, &actionNode)))
        return hr;
    ComPtr<IXmlNode> appended;
    hr = actionsNode->AppendChild(actionNode.get(), appended.put());
    if (FAILED(hr))
        return hr;
    return appendToToast(document, actionsNode.get());
}

// The index counts the template's text elements from 0: the title is 0, the text 1.
HRESULT setText(IXmlDocument* document, IXmlNodeList* texts, UINT index, const QString& text)
{
    ComPtr<IXmlNode> node;
    const HRESULT hr = texts->Item(index, node.put());
    if (FAILED(hr) || !node)
        return FAILED(hr) ? hr : E_FAIL;
    return appendText(document, node.get(), text);
}

} // namespace

// An empty path means there is no private folder; saveImage then writes nothing.
QString toastImagePath()
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/toast_image.png");
}

// On failure content may already hold a partly filled document, so it is to be used only when the
// result is a success.
HRESULT buildToastContent(IToastNotificationManagerStatics* toastManager, const QPixmap& image,
    const QString& title, const QString& text, const QString& actionText, ComPtr<IXmlDocument>* content)
{
    if (!toastManager)
        return E_FAIL;
    // This template has one image and two text elements, which setImage and the text steps below
    // rely on.
    HRESULT hr = toastManager->GetTemplateContent(ToastTemplateType_ToastImageAndText02, content->put());
    if (FAILED(hr))
        return hr;
    IXmlDocument* document = content->get();
    if (FAILED(makeSilent(document)))
        return E_FAIL;
    hr = setImage(document, image);
    if (FAILED(hr))
        return hr;
    hr = addDefaultAction(document, actionText);
    if (FAILED(hr))
        return hr;

    // Longer strings are cut: of 300 characters the first 255 are kept, while a string of 255 or
    // fewer stays whole.
    const QString shownTitle = title.left(255);
    const QString shownText = text.left(255);
    ComPtr<IXmlNodeList> texts;
    hr = elements(document, name(u"text"), &texts);
    if (FAILED(hr))
        return hr;
    UINT count = 0;
    hr = texts->get_Length(&count);
    if (FAILED(hr))
        return hr;
    // Checked before either line is written, so a template with fewer text elements gives
    // E_INVALIDARG instead of a toast with only its title.
    if (count < 2)
        return E_INVALIDARG;
    setText(document, texts.get(), 0, shownTitle); // only the second line's result counts
    return setText(document, texts.get(), 1, shownText);
}

} // namespace dcor::toasts::win
