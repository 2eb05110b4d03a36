/*
 * Checks that a help link opens the knowledge base page for its context number, and that a second
 * viewer cannot be made while one exists.
 */
#include <gtest/gtest.h>

#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "Mdv/HtmlHelpViewer.h"
#include "Zu/ZuConfiguration.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Mdv/MdvTestSupport.h"

TEST(THtmlHelpViewer, OpensTheTopicOfAContextOnTheKnowledgeBase) {
  TZuConfiguration::Instance().WebTaskSupportSite().SetAsString("https://support.example.org/");
  TZuConfiguration::Instance().Write();
  TMdvRecordingUrls Urls;
  // Must precede the navigation, as the viewer is what turns the help scheme into a web address.
  RegisterHtmlHelpViewer();
  struct Case {
    int Context;
    const char* Url;
    const char* Why;
  };
  // Known numbers map to a page, with or without an anchor; an unknown one and 0 both fall back to
  // T9000.
  const Case Cases[] = {
      {4, "https://support.example.org/kb/T9026.htm", "a page"},
      {3, "https://support.example.org/kb/T9005.htm#GeneralOptions", "a page with its anchor"},
      {9999, "https://support.example.org/kb/T9000.htm", "a number the table lacks"},
      {0, "https://support.example.org/kb/T9000.htm", "no number"},
  };
  for (const Case& C : Cases) {
    // Emptied so that each case sees only its own address.
    Urls.FOpened.clear();
    // As the program asks: a help link of its own scheme.
    TLumUrl::Navigate(u"vnd.morva.help:KepFind.chm?" + std::u16string(TPlatMapiValue::ToUtf16(std::to_string(C.Context))),
                      lumNewBrowserIfShiftDown);
    EXPECT_EQ(Urls.FOpened, std::vector<std::string>{C.Url}) << C.Why;
  }
  // Frees the viewer within this test, since only one may exist at a time.
  FreeHtmlHelpViewer();
  TZuConfiguration::FreeInstance();
}

TEST(THtmlHelpViewer, ThereIsOneViewer) {
  THtmlHelpViewer First;
  try {
    THtmlHelpViewer Second;
    FAIL() << "a second viewer was made";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "Only 1 instance of THtmlHelpViewer is allowed");
  }
  EXPECT_EQ(First.GetViewerName(), "HTML Help Viewer");
}
