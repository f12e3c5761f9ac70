#pragma once

// The in-process object model the system's callers use: reference-counted interfaces,
// a per-thread initialisation count and a class table.

#include "platform/types.h"

#include <atomic>
#include <cstddef>
#include <utility>

namespace platform {

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

extern const IID IID_IUnknown;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// The reference count of an object of ours that implements these interfaces: it deletes itself
// with its last reference. Which interfaces QueryInterface answers for stays each class's own.
template<typename... Interfaces> class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> references { 1 };
};

// Per thread: S_OK for the first call, S_FALSE for every further one; each needs a CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// REGDB_E_CLASSNOTREG for a class the table does not know, CO_E_NOTINITIALIZED before
// CoInitialize on this thread, E_NOINTERFACE when the object lacks the interface.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* memory);

// Holds one reference; what the callers would use a ComPtr for.
template<typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) { }
    ComPtr(const ComPtr& other)
        : p(other.p)
    {
        if (p)
            p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept
        : p(std::exchange(other.p, nullptr))
    { }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }

    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }

    // Releases what it holds and gives the address to fill, as a creation call expects.
    T** put()
    {
        reset();
        return &p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    void reset()
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }

    template<typename U> HRESULT as(REFIID riid, ComPtr<U>* other) const
    {
        if (!p)
            return E_POINTER;
        return p->QueryInterface(riid, other->putVoid());
    }

private:
    T* p = nullptr;
};

} // namespace platform
