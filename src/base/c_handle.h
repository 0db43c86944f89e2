// Ownership of a handle from a C library: a unique_ptr whose deleter is the library's own free
// function, fixed at compile time, so the handle costs one pointer and the free is never
// forgotten. A null handle is never passed to the function.
//
// Thread contract: as for unique_ptr; the handle itself is as thread-safe as its library says.
#pragma once

#include <memory>

namespace lumetra {

// Calls `Free` on a pointer; the deleter of CHandle.
template <auto Free>
struct CFree {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

// CHandle<EVP_MD_CTX, &EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

}  // namespace lumetra
