// The application context of this build, and the big-stack thread it is built on.

#include "app/shell/start/context.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace zelmo::shell {
namespace {

TEST(Context, HoldsTheProgramsNamesWindowPolicyAndPermissions) {
  auto context = generate_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->package_name, "zelmo-pos");
  EXPECT_EQ(context->product_name, "Zelmo");
  EXPECT_EQ(context->version, "0.1.55");
  EXPECT_EQ(context->description, "Zelmo POS and print agent");
  EXPECT_EQ(context->link_scheme, "zelmo-pos");
  ASSERT_EQ(context->windows.size(), 1u);
  // The configured window is checked in the form the host receives, so a wrong conversion fails
  // here as well as a wrong setting.
  const auto spec = window_spec(context->windows.front());
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.asset, "index.html");
  EXPECT_EQ(spec.title, "zelmo-pos");
  EXPECT_EQ(spec.inner_size, (host::LogicalSize{1040, 760}));
  EXPECT_EQ(spec.min_inner_size, (host::LogicalSize{720, 560}));
  EXPECT_TRUE(spec.url.empty());
  // The panel is drawn without a compositor, which would redraw it whole at every pulse.
  EXPECT_FALSE(spec.composited);
  // The page's own policy, then the build's script hashes.
  EXPECT_EQ(context->content_security_policy.rfind(
                "default-src 'self'; style-src 'self' 'unsafe-inline'", 0),
            0u);
  // The hash itself changes with the page's scripts, so the prefix of one is looked for and no
  // value is compared.
  EXPECT_NE(context->content_security_policy.find("'sha256-"), std::string::npos);
  EXPECT_FALSE(context->permissions.empty());
  auto page = context->assets("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_security_policy, context->content_security_policy);
}

TEST(Context, SemanticVersions) {
  struct Case {
    const char* text;
    bool semantic;
  };
  // Exactly three plain numbers pass. "01.1.5" fails on its leading zero, "0..1" on its empty
  // middle part, and a suffix such as "-rc1" is refused too.
  for (const auto& c : {Case{"0.1.55", true}, Case{"10.0.0", true}, Case{"0.1", false},
                        Case{"0.1.55.1", false}, Case{"01.1.5", false}, Case{"0.1.x", false},
                        Case{"0..1", false}, Case{"", false}, Case{"0.1.55-rc1", false}}) {
    EXPECT_EQ(is_semantic_version(c.text), c.semantic) << c.text;
  }
}

TEST(Context, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The callback writes `stack` by reference, so it must have finished when run_on_stack returns.
  // A failed ASSERT inside it leaves just the lambda; `stack` then stays 0 and the size check
  // below fails too.
  ASSERT_TRUE(run_on_stack(kContextStackBytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
  // One byte is below the smallest stack pthreads accept. The refusal must come back as a false
  // result, without the callback running on some other stack.
  EXPECT_FALSE(run_on_stack(std::size_t{1}, [] { ADD_FAILURE() << "ran on a refused thread"; }));
}

}  // namespace
}  // namespace zelmo::shell
