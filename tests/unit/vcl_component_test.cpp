/*
 * Checks that an owner destroys its components in reverse order of creation, and that class
 * information finds inherited properties and creates objects by class name. Destruction is read
 * from the shared journal, which therefore has to be cleared first.
 */
#include "platform/vcl/component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/vcl_test_classes.h"

namespace {

using ::testing::ElementsAre;
using vcl_test::journal;

TEST(Component, OwnerDestroysOwnedComponentsInReverseOrderOfCreation) {
  journal().clear();
  {
    // The enclosing block ends the root's life before the journal is checked.
    vcl_test::TRoot root;
    root.SetName("root");
    vcl::MakeOwned<vcl_test::TRecorder>(root).SetName("first");
    vcl::MakeOwned<vcl_test::TRecorder>(root).SetName("second");
    EXPECT_EQ(root.ComponentCount(), 2);
    EXPECT_EQ(root.Components(1)->Owner(), &root);
  }
  EXPECT_THAT(journal(), ElementsAre("destroy second", "destroy first", "destroy root"));
}

TEST(Component, ClassInfoFindsInheritedPropertiesAndCreatesByName) {
  vcl_test::registerTestClasses();
  const vcl::TClassInfo* root = vcl::FindClass("TRoot");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->InheritsFrom(vcl_test::TRecorder::StaticClassInfo()));
  EXPECT_NE(root->FindProperty("Count"), nullptr) << "inherited from TRecorder";
  EXPECT_EQ(root->FindProperty("count"), nullptr) << "names are case-sensitive";
  EXPECT_NE(root->FindMethod("Pinged"), nullptr);
  EXPECT_EQ(vcl::FindClass("TNoSuch"), nullptr);

  vcl_test::TRoot owner;
  auto made = vcl::FindClass("TRecorder")->Create(&owner);
  EXPECT_EQ(made->Owner(), &owner);
  // Compares addresses: an object made by name must share the one class record of its class.
  EXPECT_EQ(&made->ClassInfo(), &vcl_test::TRecorder::StaticClassInfo());
}

}  // namespace
