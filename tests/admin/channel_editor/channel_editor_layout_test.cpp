// The editor as its constructor leaves it, before the panel fills the rows.
#include "admin/channel_editor/channel_editor_fixture.h"

namespace admintest {
namespace {

using admin::LightUnitControl;

TEST_F(ChannelEditorTest, ConstructionLeavesEveryRowDisabledWithItsListsFilled) {
  UseUnit({"1,100,10,w"});
  const std::string store = module.LumivantaLightXML.ToString();
  // Embedded directly, not through the fixture's Editor(), which would fill the rows and enable
  // them as the panel does.
  auto& editor = Embed<LightUnitControl>();

  EXPECT_EQ(editor.DesignWidth(), 660);
  EXPECT_EQ(editor.DesignHeight(), 486);
  EXPECT_TRUE(editor.CheckboxA.Enabled());
  EXPECT_FALSE(editor.CheckboxA.Value());
  EXPECT_EQ(editor.CheckboxA.Caption(), "All Channels");
  EXPECT_FALSE(editor.AllChannelSlider.Enabled());
  EXPECT_FALSE(editor.AllTransSlider.Enabled());
  EXPECT_EQ(editor.AllTransSlider.Value(), 1);
  EXPECT_EQ(editor.AllTransSlider.Maximum(), 80);
  EXPECT_EQ(editor.AllChannelSlider.Maximum(), 250);
  EXPECT_FALSE(editor.EditChNameFld.Visible());
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "Untitled");
  for (int i = 0; i < LightUnitControl::kRows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(editor.ChannelCheckBox(i)->Value());
    EXPECT_FALSE(editor.ChannelCheckBox(i)->Enabled());
    EXPECT_EQ(editor.ChannelCheckBox(i)->Caption(), "Untitled");
    EXPECT_FALSE(editor.ChannelSlider(i)->Enabled());
    EXPECT_FALSE(editor.TransSlider(i)->Enabled());
    EXPECT_EQ(editor.TransSlider(i)->Value(), 1);
    EXPECT_EQ(editor.ChannelSliderVal(i)->Text(), "Untitled");
    EXPECT_EQ(editor.TransSliderVal(i)->Text(), "Untitled");
    EXPECT_FALSE(editor.WattFld(i)->Visible());
    const ui::PopupMenu& kind = *editor.ColorPopupMenu(i);
    ASSERT_EQ(kind.RowCount(), 6);
    EXPECT_EQ(kind.ListIndex(), 0);
    EXPECT_EQ(kind.List(5), "NC On/Off - Read the Docs!");
    // The tag, not the caption, is matched against a channel's color attribute when the fixture
    // fills the rows.
    EXPECT_EQ(kind.RowTag(5), "NC");
    const ui::PopupMenu& watts = *editor.WattagePopupMenu(i);
    // Row 36 carries the tag 36, so there the row index and the watts agree; Custom follows as the
    // last of the 38 rows.
    ASSERT_EQ(watts.RowCount(), 38);
    EXPECT_EQ(watts.ListIndex(), 0);
    EXPECT_EQ(watts.List(36), "36 W");
    EXPECT_EQ(watts.RowTag(36), "36");
    EXPECT_EQ(watts.List(37), "Custom");
    EXPECT_EQ(watts.RowTag(37), "-10");
  }
  // Filling the lists selected rows by code: nothing was edited.
  EXPECT_EQ(module.LumivantaLightXML.ToString(), store);
  EXPECT_FALSE(editor.Changed);
  EXPECT_FALSE(editor.SaveOnClose);
  EXPECT_EQ(editor.ActiveCtrlIndex, -10);
  // Kept by the session rather than the editor, so a value left behind here could outlast this
  // editor.
  EXPECT_EQ(CurrentSession().MouseIsDown, 0);
}

TEST_F(ChannelEditorTest, RowsFollowTheirUnevenPitchAndTheCustomFieldsLieOverThePopups) {
  UseUnit({});
  auto& editor = Embed<LightUnitControl>();
  // Rows 4 and 5 lie 33 apart, as do the popups of rows 3 and 4, but the rename field moves 68
  // between rows 1 and 3 in the kinds tests, which averages 34. One fixed row height therefore
  // cannot place them all.
  EXPECT_EQ(editor.ChannelSlider(4)->Top(), 218);
  EXPECT_EQ(editor.ChannelSlider(5)->Top(), 251);
  EXPECT_EQ(editor.ChannelSliderVal(5)->Top(), 241);
  EXPECT_EQ(editor.TransSliderVal(4)->Top(), 207);
  EXPECT_EQ(editor.ColorPopupMenu(3)->Top(), 182);
  EXPECT_EQ(editor.ColorPopupMenu(4)->Top(), 215);
  EXPECT_EQ(editor.WattagePopupMenu(5)->Top(), 249);
  EXPECT_EQ(editor.WattFld(5)->Top(), 250);
  EXPECT_EQ(editor.WattFld(11)->Top() + editor.WattFld(11)->Height(), 470);
  for (int i = 0; i < LightUnitControl::kRows; ++i) {
    // A wattage field takes its popup's place when Custom is chosen, so it has to lie in front.
    EXPECT_GT(editor.WattFld(i)->ZIndex(), editor.WattagePopupMenu(i)->ZIndex());
    EXPECT_GT(editor.TransSliderVal(i)->ZIndex(), editor.TransSlider(i)->ZIndex());
    EXPECT_LT(editor.ChannelSliderVal(i)->ZIndex(), editor.ChannelSlider(i)->ZIndex());
  }
  EXPECT_EQ(editor.WattFld(0)->ZIndex(), 121);
  // Row indices run from 0 to 11; one step beyond either end gives a null pointer.
  EXPECT_EQ(editor.ChannelSlider(12), nullptr);
  EXPECT_EQ(editor.TransSlider(-1), nullptr);
  // The accessor hands out the address of the array's own element, so changes made through it
  // reach the editor.
  EXPECT_EQ(editor.WattFld(11), &editor.WattFlds[11]);
}

}  // namespace
}  // namespace admintest
