/*
 * Checks how a mail sender's display name is split into first, middle and last name, or kept whole
 * as an organisation. A transform takes the display name in UTF-16 and the address, and leaves its
 * result in four fields read afterwards. A table covers the rules, and a second test covers using
 * one object repeatedly.
 */
#include "Lum/LumNameTransform.h"

#include <gtest/gtest.h>

#include "Lum/LumUtf.h"

// In these cases either the organisation or the name fields are filled, never both. Up to three
// words can form a person, while a keyword, a conjunction, certain punctuation or a fourth word
// makes the whole text an organisation.
TEST(TLumNameTransform, SplitsPersonsAndKeepsOrganisations) {
  struct Case {
    const char* Display;
    const char* Address;
    const char* First;
    const char* Middle;
    const char* Last;
    const char* Org;
    const char* Why;
  };
  // Shows up as the organisation only where the display name is blank.
  const char* Mail = "someone@example.com";
  // Part of a keyword can be enough, as "System" is for "systems", but the two-letter words count
  // only as whole keywords: "Co" does, "Li" from "limited" does not. The comma form needs the
  // comma directly after the first word, so "Smith , John" is read in plain order with the comma
  // dropped.
  const Case Cases[] = {
    {"", Mail, "", "", "", Mail, "no display name: the address"},
    {"  \t ", Mail, "", "", "", Mail, "a blank display name: the address"},
    {"POSTMASTER", "postmaster", "", "", "", "POSTMASTER", "the address itself, case aside"},
    {"Madonna", Mail, "Madonna", "", "", "", "one word is a first name"},
    {" John Smith ", Mail, "John", "", "Smith", "", "two words, trimmed"},
    {"John Paul Smith", Mail, "John", "Paul", "Smith", "", "three words"},
    {"Smith, John Paul", Mail, "John", "Paul", "Smith", "", "last name, comma"},
    {"Smith, John", Mail, "John", "", "Smith", "", "last name, comma, two words"},
    {"Smith , John", Mail, "Smith", "", "John", "", "a blank before the comma: no comma form"},
    {"Acme Ltd", Mail, "", "", "", "Acme Ltd", "organisation keyword"},
    {"Acme LTD", Mail, "", "", "", "Acme LTD", "keywords in any case"},
    {"Smith Consulting Group", Mail, "", "", "", "Smith Consulting Group", "keyword last of three"},
    {"John and Mary", Mail, "", "", "", "John and Mary", "a conjunction in the middle"},
    {"John & Mary", Mail, "", "", "", "John & Mary", "an ampersand"},
    {"Tom + Jerry", Mail, "", "", "", "Tom + Jerry", "a plus sign"},
    {"John A Smith", Mail, "John", "A", "Smith", "", "a middle initial A is no \"and\""},
    {"Mary a Jones", Mail, "Mary", "a", "Jones", "", "nor in lower case"},
    {"Mary An Lee", Mail, "Mary", "An", "Lee", "", "\"An\" is a name, not a conjunction"},
    {"Wei Li", Mail, "Wei", "", "Li", "", "Li only occurs inside \"limited\""},
    {"Jack Ma", Mail, "Jack", "", "Ma", "", "Ma only occurs inside \"magazine\""},
    {"Omar Al", Mail, "Omar", "", "Al", "", "Al only occurs inside \"global\""},
    {"Yo Yo Ma", Mail, "Yo", "Yo", "Ma", "", "three words ending in a short surname"},
    {"Acme Enterprise", Mail, "", "", "", "Acme Enterprise", "a keyword's singular (enterprises)"},
    {"Acme Consultant", Mail, "", "", "", "Acme Consultant", "inside \"consultants\""},
    {"Acme System", Mail, "", "", "", "Acme System", "inside \"systems\""},
    {"Best Realtor", Mail, "", "", "", "Best Realtor", "inside \"realtors\""},
    {"Acme Computer Club", Mail, "", "", "", "Acme Computer Club", "a keyword, last of three"},
    {"Acme Co", Mail, "", "", "", "Acme Co", "a two-letter word that is a whole keyword"},
    {"Mueller AG", Mail, "", "", "", "Mueller AG", "another, in upper case"},
    {"Bo Ng", Mail, "Bo", "", "Ng", "", "\"ng\" occurs inside \"consulting\": no keyword"},
    {"Ann Ra", Mail, "Ann", "", "Ra", "", "\"ra\" occurs inside \"graphics\": no keyword"},
    {"John An Smith", Mail, "John", "An", "Smith", "", "\"an\" is no \"and\""},
    {"Joe's Bar", Mail, "", "", "", "Joe's Bar", "apostrophe s and blank"},
    {"J. Smith", Mail, "", "", "", "J. Smith", "a full stop"},
    {"Sales @ Acme", Mail, "", "", "", "Sales @ Acme", "an at sign"},
    {"Anna Maria de Souza", Mail, "", "", "", "Anna Maria de Souza", "four words"},
  };
  for (const Case& C : Cases) {
    // A new object for each case, so that no result can stem from the case before.
    TLumNameTransform T;
    T.Transform(Utf8ToUtf16(C.Display), C.Address);
    EXPECT_EQ(Utf16ToUtf8(T.First()), C.First) << C.Why;
    EXPECT_EQ(Utf16ToUtf8(T.Middle()), C.Middle) << C.Why;
    EXPECT_EQ(Utf16ToUtf8(T.Last()), C.Last) << C.Why;
    EXPECT_EQ(Utf16ToUtf8(T.Organization()), C.Org) << C.Why;
  }
}

TEST(TLumNameTransform, AnObjectUsedAgainKeepsNothingOfTheLastName) {
  TLumNameTransform T;
  T.Transform(u"Smith, John Paul", "a@example.com");
  // The same shape of name fills the same three fields again; a middle name that was added to
  // instead of replaced would still contain "Paul".
  T.Transform(u"Jones, Mary Ann", "b@example.com");
  EXPECT_EQ(T.Middle(), u"Ann");
  // An organisation sets no person fields, so those of Mary Ann Jones have to be emptied
  // explicitly.
  T.Transform(u"Acme Ltd", "c@example.com");
  EXPECT_EQ(T.First(), u"");
  EXPECT_EQ(T.Last(), u"");
  EXPECT_EQ(T.Organization(), u"Acme Ltd");
}
