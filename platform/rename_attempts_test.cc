#include "platform/rename_attempts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kvr::platform {
namespace {

constexpr sys_error kHeld{1001};     // another program holds a file a moment
constexpr sys_error kRefused{1002};  // a failure that does not pass
constexpr sys_error kChanged{1003};  // what the attempts answer for a change
constexpr int kMostWaits = 3;

// Steps that answer from a script and write down each call: "look:as_read",
// "look:changed", "look:held", "rename:ok", "rename:held", "rename:refused",
// "wait".
class scripted_steps final : public rename_steps {
 public:
  scripted_steps(std::vector<look_result> looks, std::vector<sys_error> renames)
      : looks_(std::move(looks)), renames_(std::move(renames)) {}

  look_result look_again(sys_error* held_error) override {
    const look_result look = next(looks_, &looks_made_);
    if (look == look_result::held) *held_error = kHeld;
    calls.push_back(std::string("look:") + name_of(look));
    return look;
  }
  sys_error rename() override {
    const sys_error answer = next(renames_, &renames_made_);
    calls.push_back(std::string("rename:") + name_of(answer));
    return answer;
  }
  bool held_a_moment(sys_error error) const override { return error == kHeld; }
  void wait() override { calls.push_back("wait"); }

  std::vector<std::string> calls;

 private:
  // The script's next answer; its last one again once it runs out.
  template <typename T>
  static T next(const std::vector<T>& script, std::size_t* made) {
    const T answer = script[std::min(*made, script.size() - 1)];
    ++*made;
    return answer;
  }
  static const char* name_of(look_result look) {
    switch (look) {
      case look_result::as_read:
        return "as_read";
      case look_result::changed:
        return "changed";
      case look_result::held:
        return "held";
    }
    return "?";
  }
  static const char* name_of(sys_error error) {
    if (error.ok()) return "ok";
    return error == kHeld ? "held" : "refused";
  }

  std::vector<look_result> looks_;
  std::vector<sys_error> renames_;
  std::size_t looks_made_ = 0;
  std::size_t renames_made_ = 0;
};

struct attempts_case {
  const char* name;
  std::vector<look_result> looks;
  std::vector<sys_error> renames;
  std::vector<std::string> calls;
  sys_error answer;
};

using enum look_result;

// The data file is opened again by its name and found as read before every
// rename, however many there are; a change found on any look ends the
// attempts and is answered as such, with no rename after it.
TEST(RenameWhileUnchanged, LooksAgainBeforeEachRename) {
  const std::vector<attempts_case> cases = {
      {"first try", {as_read}, {{}}, {"look:as_read", "rename:ok"}, {}},
      {"held rename, then through",
       {as_read},
       {kHeld, {}},
       {"look:as_read", "rename:held", "wait", "look:as_read", "rename:ok"},
       {}},
      {"replaced while the rename was held",
       {as_read, changed},
       {kHeld},
       {"look:as_read", "rename:held", "wait", "look:changed"},
       kChanged},
      {"gone or changed before the first rename",
       {changed},
       {{}},
       {"look:changed"},
       kChanged},
      {"look held a moment, then through",
       {held, as_read},
       {{}},
       {"look:held", "wait", "look:as_read", "rename:ok"},
       {}},
      {"a rename refused for good is not tried again",
       {as_read},
       {kRefused},
       {"look:as_read", "rename:refused"},
       kRefused},
      {"a rename held past the time says why",
       {as_read},
       {kHeld},
       {"look:as_read", "rename:held", "wait", "look:as_read", "rename:held",
        "wait", "look:as_read", "rename:held", "wait", "look:as_read",
        "rename:held"},
       kHeld},
      {"a look held past the time renames nothing",
       {held},
       {{}},
       {"look:held", "wait", "look:held", "wait", "look:held", "wait",
        "look:held"},
       kHeld},
  };
  for (const attempts_case& c : cases) {
    scripted_steps steps(c.looks, c.renames);
    EXPECT_EQ(rename_while_unchanged(steps, kMostWaits, kChanged), c.answer)
        << c.name;
    EXPECT_EQ(steps.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace kvr::platform
