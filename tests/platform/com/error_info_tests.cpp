/*
 * Checks the per-thread error record: how ChainError links a new record to the prior one, that the
 * chain stays bounded, and that HeldErrorRecord restores a record after clean-up. Reading a record
 * removes it, so each test takes it once and follows the links from there.
 */
#include <gtest/gtest.h>

#include "platform/com/error_info.h"

namespace {

constexpr IID kInterface = MakeGuid("11111111-2222-3333-4444-555555555555");

TEST(ErrorInfo, ChainErrorRecordsCodeInterfaceAndTextAndKeepsThePriorRecord) {
  // A record left on this thread by an earlier test would become part of the chain, so it is
  // cleared first.
  SetErrorInfo(0, nullptr);
  // ChainError returns the code it is given, which lets a caller record and return in one
  // statement.
  EXPECT_EQ(PemmetUtil::ChainError(E_INVALIDARG, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(PemmetUtil::ChainError(static_cast<HRESULT>(0x80042281), kInterface, L"Streets"),
            static_cast<HRESULT>(0x80042281));

  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, kInterface);
  BSTR text = nullptr;
  info->GetDescription(&text);
  EXPECT_EQ(BstrView(text), L"Streets");
  SysFreeString(text);

  auto chain = QueryAs<IErrorRecordChain>(info.Get());
  ASSERT_TRUE(chain);
  HRESULT code = S_OK;
  chain->GetCode(&code);
  EXPECT_EQ(code, static_cast<HRESULT>(0x80042281));
  ComPtr<IErrorInfo> previous;
  ASSERT_EQ(chain->GetPrevious(&previous), S_OK);
  // The older record carries the code of the first call, so the chain runs from newest to oldest.
  QueryAs<IErrorRecordChain>(previous.Get())->GetCode(&code);
  EXPECT_EQ(code, E_INVALIDARG);

  // Reading the record takes it away.
  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_FALSE(again);
}

TEST(ErrorInfo, AThreadThatNeverReadsItsErrorsKeepsABoundedChain) {
  SetErrorInfo(0, nullptr);
  for (int i = 0; i < 10000; ++i) PemmetUtil::ChainError(E_FAIL, IID_IUnknown, nullptr);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  int depth = 0;
  // The limit of 100 only ends the loop if the chain is far too long; the bound being tested is
  // 16.
  while (info && depth < 100) {
    ComPtr<IErrorInfo> previous;
    QueryAs<IErrorRecordChain>(info.Get())->GetPrevious(&previous);
    info = previous;
    ++depth;
  }
  EXPECT_LE(depth, 16);
}

// The held record is current again when the guard ends, whatever ran in between: a clean-up's own
// record is dropped, a clean-up that clears the record does not lose it, and a failure that left no
// record leaves none.
TEST(HeldErrorRecord, PutsTheRecordItHeldBackOverWhatCleanUpLeft) {
  // S_OK stands for no record. The call also consumes the record, so it can be asked only once per
  // case.
  const auto currentCode = [] {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK) return S_OK;
    HRESULT code = S_OK;
    QueryAs<IErrorRecordChain>(info.Get())->GetCode(&code);
    return code;
  };
  const HRESULT failure = static_cast<HRESULT>(0x80042281);
  struct Case {
    bool failureHasRecord;
    bool cleanUpRaises;
    HRESULT expected;  // S_OK: no record
  };
  for (const Case& c : {Case{true, true, failure}, Case{true, false, failure}, Case{false, true, S_OK}}) {
    SetErrorInfo(0, nullptr);
    if (c.failureHasRecord) PemmetUtil::ChainError(failure, kInterface, L"the failure");
    {
      // The guard has to end with this block, because its destructor puts the record back and the
      // check after the block looks at the result.
      HeldErrorRecord held;
      EXPECT_EQ(held.Get() != nullptr, c.failureHasRecord);
      if (c.cleanUpRaises) PemmetUtil::ChainError(E_FAIL, IID_IUnknown, L"the clean-up");
    }
    EXPECT_EQ(currentCode(), c.expected) << c.failureHasRecord << c.cleanUpRaises;
  }
}

}  // namespace
