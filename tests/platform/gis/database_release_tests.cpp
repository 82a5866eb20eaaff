// The spatial-database release test: a workspace that states its release is compared part by part;
// one that does not is of the current release.
#include <gtest/gtest.h>

#include "platform/com/ref_counted.h"
#include "platform/gis/sorbane_util.h"

namespace {

// Answers the three numbers it was made with, so a case can pose as a database of any release.
class StatedRelease final : public RefCounted<IDatabaseRelease> {
 public:
  StatedRelease(LONG major, LONG minor, LONG bugfix) : release_{major, minor, bugfix} {}
  HRESULT get_MajorVersion(LONG* out) override { return *out = release_[0], S_OK; }
  HRESULT get_MinorVersion(LONG* out) override { return *out = release_[1], S_OK; }
  HRESULT get_BugfixVersion(LONG* out) override { return *out = release_[2], S_OK; }

 private:
  LONG release_[3];
};

// Offers no IDatabaseRelease, so its release cannot be asked for.
class Silent final : public RefCounted<IUnknown> {};

// The first differing part decides: 2.3.0 is above 2.2.5 although its bugfix is lower. A wanted
// bugfix of -1 accepts any, so 2.2.0 meets 2.2.
TEST(DatabaseRelease, ComparesMajorMinorAndBugfixUnlessTheBugfixIsAny) {
  const struct {
    LONG have[3];
    LONG want[3];
    VARIANT_BOOL atOrAbove;
  } cases[] = {
      {{2, 2, 0}, {2, 2, -1}, VARIANT_TRUE},  {{2, 1, 9}, {2, 2, -1}, VARIANT_FALSE},
      {{3, 0, 0}, {2, 2, -1}, VARIANT_TRUE},  {{1, 9, 9}, {2, 2, -1}, VARIANT_FALSE},
      {{2, 2, 1}, {2, 2, 1}, VARIANT_TRUE},   {{2, 2, 0}, {2, 2, 1}, VARIANT_FALSE},
      {{2, 3, 0}, {2, 2, 5}, VARIANT_TRUE},
  };
  for (const auto& c : cases) {
    const auto workspace = ComPtr<IDatabaseRelease>::Attach(new StatedRelease(c.have[0], c.have[1], c.have[2]));
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so an answer that was never written fails the
    // check.
    VARIANT_BOOL atOrAbove = 7;
    EXPECT_EQ(SorbaneUtil::IsAtOrAboveRelease(workspace.Get(), c.want[0], c.want[1], c.want[2], &atOrAbove), S_OK);
    EXPECT_EQ(atOrAbove, c.atOrAbove) << c.have[0] << "." << c.have[1] << "." << c.have[2];
  }
}

TEST(DatabaseRelease, AWorkspaceThatDoesNotSayIsOfTheCurrentRelease) {
  const auto silent = ComPtr<IUnknown>::Attach(new Silent);
  VARIANT_BOOL atOrAbove = VARIANT_FALSE;
  EXPECT_EQ(SorbaneUtil::IsAtOrAboveRelease(silent.Get(), kGisDatabaseReleaseMajor, kGisDatabaseReleaseMinor, -1, &atOrAbove), S_OK);
  EXPECT_EQ(atOrAbove, VARIANT_TRUE);
  // One major release higher must be refused, which shows that a silent workspace is compared as
  // the current release and not simply accepted.
  EXPECT_EQ(SorbaneUtil::IsAtOrAboveRelease(silent.Get(), kGisDatabaseReleaseMajor + 1, 0, -1, &atOrAbove), S_OK);
  EXPECT_EQ(atOrAbove, VARIANT_FALSE);
  // A missing workspace is an error, unlike a silent one, and so is a missing place for the
  // answer.
  EXPECT_EQ(SorbaneUtil::IsAtOrAboveRelease(nullptr, 2, 2, -1, &atOrAbove), E_POINTER);
  EXPECT_EQ(SorbaneUtil::IsAtOrAboveRelease(silent.Get(), 2, 2, -1, nullptr), E_POINTER);
}

}  // namespace
