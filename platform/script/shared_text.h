// Texts of the engine's values and errors, shared between copies.
#pragma once

#include <memory>
#include <string>

#include "platform/script/budget.h"

namespace kxscript {

// Text shared between copies: assigning a long text to many variables or array items costs no
// copy of it. Texts never change in place. A text counts against the memory account that was
// running when it was made, until its last copy goes.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::wstring text);
  // One of the engine's own texts (an error's standard description): charged to no account, so
  // raising an error never spends the budget a handler runs on.
  static SharedText Fixed(std::wstring text);
  const std::wstring& str() const { return p_ ? p_->text : Empty(); }
  operator const std::wstring&() const { return str(); }
  size_t size() const { return p_ ? p_->text.size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  struct Block {
    std::wstring text;
    MemoryAccount* account = nullptr;
    size_t bytes = 0;
    Block(std::wstring t, MemoryAccount* a, size_t b) : text(std::move(t)), account(a), bytes(b) {}
    ~Block() {
      if (account) account->Remove(bytes);
    }
  };
  static const std::wstring& Empty() {
    static const std::wstring empty;
    return empty;
  }
  std::shared_ptr<const Block> p_;
};

}  // namespace kxscript
