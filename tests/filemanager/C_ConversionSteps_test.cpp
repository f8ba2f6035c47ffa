/*
 * Pins the link between a conversion kind number and the name a file is stored under. OfKind turns
 * the number into an ordered list of steps, and each step adds its suffix, so the last suffix is
 * the first to be undone when reading. The parameterised test follows a name to its stored form
 * and back; the others check the inner steps, the filtering of listings and the refusal of an
 * unknown number.
 */
#include "filemanager/C_ConversionSteps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Step = C_ConversionSteps::Step;

// The stored forms are what folders already hold: each kind must keep its
// name, and the name must lead back to the virtual name.
struct StackingCase {
    uint32_t kind;
    std::vector<Step> steps;
    const char* stored;
    const char* form;
};

class Stacking : public ::testing::TestWithParam<StackingCase> {};

TEST_P(Stacking, NamesTheStoredFormAndLeadsBack) {
    const StackingCase& c = GetParam();
    const C_ConversionSteps steps = C_ConversionSteps::OfKind(c.kind);
    ASSERT_TRUE(steps.IsKnown());
    EXPECT_EQ(steps.Steps(), c.steps);
    EXPECT_EQ(steps.Kind(), c.kind);
    EXPECT_EQ(steps.StoredName("sub\\a.txt"), std::string("sub\\a.txt") + c.stored);
    EXPECT_EQ(steps.FormName(), c.form);
    std::string name;
    ASSERT_TRUE(steps.VirtualName(steps.StoredName("sub\\a.txt"), name));
    EXPECT_EQ(name, "sub\\a.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Stacking,
    ::testing::Values(StackingCase{0, {}, "", "plain"},
                      StackingCase{1, {Step::kZip}, ".zip", "zip"},
                      StackingCase{2, {Step::kCipher}, ".kik", "kik"},
                      StackingCase{3, {Step::kCipher, Step::kZip}, ".kik.zip", "kik.zip"},
                      StackingCase{4, {Step::kZip, Step::kCipher}, ".zip.kik", "zip.kik"}));

TEST(ConversionSteps, TheTwoOrdersShareTheirInnerStepsWithTheSingleSteps) {
    // Reading cipher-then-zip undoes the zip first and meets the cipher-only
    // form inside; zip-then-cipher meets the zip-only form.
    EXPECT_EQ(C_ConversionSteps::OfKind(3).Inner().Kind(), 2u);
    EXPECT_EQ(C_ConversionSteps::OfKind(4).Inner().Kind(), 1u);
    EXPECT_TRUE(C_ConversionSteps::OfKind(3).EndsWithZip());
    EXPECT_FALSE(C_ConversionSteps::OfKind(4).EndsWithZip());
}

// Of the six names two survive. "b.txt.zip" lacks the inner suffix, "c.kik.zip.bak" does not end
// in the full one, and "sub/.kik.zip" and ".kik.zip" would leave an empty file name. The folder
// flag plays no part in the choice and is carried over, as "d" shows.
TEST(ConversionSteps, FilterKeepsOnlyWholeStoredNames) {
    C_ConversionSteps::EntryList list = {{"a.txt.kik.zip", false}, {"b.txt.zip", false},
                                         {"c.kik.zip.bak", false}, {"sub/.kik.zip", false},
                                         {".kik.zip", false},      {"d.kik.zip", true}};
    C_ConversionSteps::OfKind(3).FilterStoredNames(list);
    C_ConversionSteps::EntryList expected = {{"a.txt", false}, {"d", true}};
    EXPECT_EQ(list, expected);
}

TEST(ConversionSteps, AnUnknownKindStoresAndListsNothing) {
    const C_ConversionSteps steps = C_ConversionSteps::OfKind(7);
    EXPECT_FALSE(steps.IsKnown());
    // Not "no steps": that would store the file plain.
    EXPECT_FALSE(steps.IsEmpty());
    EXPECT_EQ(steps.Store(Poco::Path("source.txt"), Poco::Path("folder/"), "R", "a.txt", false), 0);
    C_ConversionSteps::EntryList list = {{"a.txt", false}};
    steps.FilterStoredNames(list);
    EXPECT_TRUE(list.empty());
    std::string name;
    EXPECT_FALSE(steps.VirtualName("a.txt", name));
}

}  // namespace
