#include "ocr/digit_variants.h"

#include <gtest/gtest.h>

#include "ocr/text_reader.h"

namespace lumetra::ocr {
namespace {

using Strings = std::vector<std::string>;

TEST(DigitVariantsTest, ReadsLettersOAsZerosInNumberLikeWords) {
  struct Case {
    std::string text;
    Strings variants;
  };
  const Case cases[] = {
      {"Invoice 2O24-0O17", {"2024-0017"}},
      {"1O1O and 1O1O", {"1010", "1010"}},  // repeats are kept
      {"Total 2024-0017", {}},              // nothing to correct
      {"Room 1O", {}},                      // a single digit is not a number
      {"ref 9\xC3\x98"
       "8o7",
       {"90807"}},                            // Ø and o as well
      {"12\xC3\xB8\xC3\xB8 only", {"1200"}},  // ø
      {"a 1O1 then 101 later", {}},           // variant occurs in the text
      {"A\xC2\xA0"
       "3O5\xE2\x80\x83"
       "77O",
       {"305", "770"}},  // Unicode white space splits
  };
  for (const Case& c : cases) EXPECT_EQ(digit_variants(c.text), c.variants) << c.text;
}

TEST(DigitVariantsTest, ComposedTextJoinsLinesThenAddsTheVariantLine) {
  EXPECT_EQ(compose_text({"Invoice 2O24-0O17"}), "Invoice 2O24-0O17\n2024-0017");
  EXPECT_EQ(compose_text({"Total due", "42.00 EUR"}), "Total due\n42.00 EUR");
  EXPECT_EQ(compose_text({"1O1O", "x 1O1O"}), "1O1O\nx 1O1O\n1010 1010");
  EXPECT_EQ(compose_text({" padded "}), " padded ");  // kept untrimmed
  EXPECT_EQ(compose_text({}), std::nullopt);
  EXPECT_EQ(compose_text({" ", "\t"}), std::nullopt);
}

}  // namespace
}  // namespace lumetra::ocr
