#include <qh_core/addon_error.hpp>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace qh_core {
namespace QH_TEST_FILE {
namespace {

using qh_addons::service::AddonError;

TEST(AddonErrorText, KindsFollowTheFailure) {
  const struct {
    const char* name;
    AddonError error;
    ErrorKind::Code kind;
    std::string display;
  } cases[] = {
      {"cancelled", {AddonError::Cancelled{}}, ErrorKind::Cancelled, "Cancelled"},
      {"not in the list", {AddonError::NotInSignedList{}}, ErrorKind::InvalidRequest,
       "Аддон не найден в подписанном списке"},
      {"bad file name", {AddonError::InvalidFileName{"../x.jar"}}, ErrorKind::InvalidRequest,
       "Некорректное имя файла аддона: ../x.jar"},
      {"download", {AddonError::Download{"hash mismatch"}}, ErrorKind::Network, "hash mismatch"},
      {"empty text", {AddonError::List{""}}, ErrorKind::Network, "Неизвестная ошибка"},
      {"file error", {AddonError::Io{qh_paths::node::FsError::from_errno("unlink", "/g/mods/a.jar", EACCES)}},
       ErrorKind::Network, qh_addons::service::to_string({AddonError::Io{
                               qh_paths::node::FsError::from_errno("unlink", "/g/mods/a.jar", EACCES)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandError e = addon_error_text(c.error);
    EXPECT_EQ(e.kind.code, c.kind);
    EXPECT_EQ(e.display, c.display);
  }
  EXPECT_EQ(addon_error_text({AddonError::List{""}}).message, "");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core
