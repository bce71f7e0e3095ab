// The two recipient lists: listed by mode, deleted by address and mode, added through the dialog.
#include "admin/alarm/alarm_view_fixture.h"

namespace admintest {
namespace {

class AlarmRecipientsTest : public AlarmViewTest {
 protected:
  void AddStored(const char* address, const char* mode) {
    const xml::Node email = Alarm("//emails").AppendElement("email");
    email.SetAttribute("adr", address);
    if (mode) email.SetAttribute("mode", mode);
  }

  // The recipients as stored, "address/mode" in document order.
  Strings Stored() {
    Strings stored;
    for (const xml::Node& email : module.AlarmXML.Select("//email"))
      stored.push_back(email.Attribute("adr") + "/" + email.Attribute("mode"));
    return stored;
  }
};

TEST_F(AlarmRecipientsTest, ListsFollowTheModeAndADeleteRemovesOnlyItsOwnList) {
  AddStored("one@example.test", "1");
  AddStored("o'neil@example.test", "1");
  AddStored("O'Neil@example.test", "1");
  AddStored("two@example.test", "2");
  AddStored("o'neil@example.test", "2");
  AddStored("empty@example.test", "");
  AddStored("missing@example.test", nullptr);
  AddStored("three@example.test", "3");
  AddStored("o'neil@example.test", "1");
  admin::AlarmConfig& view = OpenView();
  EXPECT_EQ(Rows(view.EmailListbox1), (Strings{"one@example.test", "o'neil@example.test",
                                               "O'Neil@example.test", "o'neil@example.test"}));
  EXPECT_EQ(Rows(view.EmailListbox2),
            (Strings{"two@example.test", "o'neil@example.test", "empty@example.test",
                     "missing@example.test", "three@example.test"}));

  browser.ClickCell(view.EmailListbox1, 1, 0);
  EXPECT_TRUE(view.deleteemail.Enabled());
  EXPECT_FALSE(view.deleteemail1.Enabled());
  browser.Click(view.deleteemail);
  // Both alarm recipients of that address go; the picture recipient and the other case stay.
  EXPECT_EQ(Rows(view.EmailListbox1), (Strings{"one@example.test", "O'Neil@example.test"}));
  EXPECT_EQ(Rows(view.EmailListbox2).size(), 5u);
  EXPECT_FALSE(view.deleteemail.Enabled());
  EXPECT_EQ(view.EmailListbox1.ListIndex(), -1);
  EXPECT_TRUE(view.SaveAlarmOnClose);

  // A recipient of another mode is listed with the pictures but deleted from neither list.
  browser.ClickCell(view.EmailListbox2, 4, 0);
  browser.Click(view.deleteemail1);
  EXPECT_EQ(Rows(view.EmailListbox2).back(), "three@example.test");
  EXPECT_EQ(Stored().back(), "three@example.test/3");
}

TEST_F(AlarmRecipientsTest, TheDialogAddsAValidAddressToTheListOfTheButtonPressed) {
  AddStored("one@example.test", "1");
  admin::AlarmConfig& view = OpenView();
  browser.Click(view.addemail1);
  admin::AddEmailDialog& dialog = view.AddEmailDialog1;
  EXPECT_TRUE(dialog.Visible());
  EXPECT_TRUE(view.SaveAlarmOnClose);

  for (const char* invalid :
       {" lead@example.test", "a@b", "two@example.test ", "two@@example.test"}) {
    browser.Type(dialog.newemailfld, invalid);
    EXPECT_EQ(MessageBoxes(browser.Click(dialog.Button1)),
              Strings{"Please enter a valid email address"})
        << invalid;
    EXPECT_TRUE(dialog.Visible());
  }
  browser.Type(dialog.newemailfld, "o'neil@example.test");
  browser.Click(dialog.Button1);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(Stored(), (Strings{"one@example.test/1", "o'neil@example.test/2"}));
  EXPECT_EQ(Rows(view.EmailListbox2), Strings{"o'neil@example.test"});
  EXPECT_NE(module.AlarmXML.ToString().find(R"(<email adr="o'neil@example.test" mode="2"/>)"),
            std::string::npos);

  // Opened again from the other list, the dialog keeps the text; the same address goes in twice.
  browser.Click(view.addemail);
  EXPECT_EQ(dialog.newemailfld.Text(), "o'neil@example.test");
  browser.Click(dialog.Button1);
  EXPECT_EQ(Rows(view.EmailListbox1), (Strings{"one@example.test", "o'neil@example.test"}));

  // Cancel adds nothing.
  browser.Click(view.addemail);
  browser.Type(dialog.newemailfld, "new@example.test");
  browser.Click(dialog.Button2);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(Stored().size(), 3u);
}

}  // namespace
}  // namespace admintest
