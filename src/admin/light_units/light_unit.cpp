// The panel's controls and layout, its first showing, the renaming of the unit and the two ways
// of reading a version from the unit's type.
#include "admin/light_units/light_unit.h"

#include <limits>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "platform/whole_number.h"

namespace admin {

namespace {

// The decimal number `text` begins with (saturating); 0 when it begins with no digit.
std::int64_t LeadingDigits(std::string_view text) {
  std::int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
      return std::numeric_limits<std::int64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::int64_t FirmwareVersion(std::string_view type) {
  const std::string_view last = type.size() > 3 ? type.substr(type.size() - 3) : type;
  std::string digits;
  for (const char c : last)
    if (c != '.') digits += c;
  return LeadingDigits(digits);
}

std::optional<std::int64_t> TabVersion(std::string_view type) {
  const std::string_view version = type.size() > 3 ? type.substr(3) : std::string_view();
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::size_t next = version.find('.', dot + 1);
  const std::string joined =
      std::string(version.substr(0, dot)) + std::string(version.substr(dot + 1, next - dot - 1));
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(joined));
}

LightUnit::LightUnit() {
  using enum ui::Lock;
  using ui::Cursor, ui::Z;
  SetDesignSize(564, 580);
  SetStyle(styles::Bkgnd::New());

  Lay(UnitName, {20, 20, 471, 22}, Left | Top | Right, styles::MenuTxtB::New(),
      "Constant Current Driver", Z{1}, Cursor::Arrow);
  Lay(ID, {389, 5, 155, 22}, Top | Right, styles::LablesRight::New(), "ID", Z{2}, Cursor::Arrow);
  Lay(SegmentedControl1, {20, 54, 524, 22}, Left | Top | Right, styles::TabLables::New(), Z{3},
      Cursor::PointingHand);
  Lay(ImageView1, {503, 24, 16, 16}, Top | Right, Z{4}, Cursor::PointingHand);
  Lay(editFld, {20, 20, 471, 22}, Left | Top | Right, Z{5});
  Lay(ProgressWheel1, {266, 155, 32, 32}, Top | Centred, Z{6});
  Lay(DelayPopupMenu, {118, 88, 200, 22}, Left | Top | Right, Z{7});
  Lay(DelayLabel, {20, 88, 86, 22}, Left | Top, styles::Lables::New(), "Functionality:", Z{8},
      Cursor::Arrow);
  Lay(UDPCheckBox, {402, 88, 142, 22}, Top | Right, styles::Lables::New(), "UDP broadcast events",
      Z{9}, Cursor::Arrow);
  Lay(NONCPopup, {330, 88, 60, 22}, Top | Right, Z{10});

  ID.SetVisible(false);
  SegmentedControl1.SetSelectedStyle(styles::TabLablesSelected::New());
  for (const char* tab :
       {"Status", "Default", "Input 1", "Input 2", "Input 3", "Input 4", "Input 5", "Input 6"})
    SegmentedControl1.AddSegment(tab);
  ImageView1.SetPicture(pictures::edit_16x16());
  ImageView1.SetHelpTag("Edit unit name");
  editFld.SetVisible(false);
  UDPCheckBox.SetHelpTag("Sends UDP event broadcasts on port 6060");
  NONCPopup.AddRow("NO - Normaly Open (Default)");
  NONCPopup.AddRow("NC - Normaly Closed");
  NONCPopup.SetListIndex(0);
  for (ui::Widget* input :
       std::initializer_list<ui::Widget*>{&DelayPopupMenu, &DelayLabel, &UDPCheckBox, &NONCPopup})
    input->SetVisible(false);

  SegmentedControl1.Action.Connect(this, &LightUnit::SegmentedControl1_Action);
  SegmentedControl1.MouseDown.Connect(this, &LightUnit::SegmentedControl1_MouseDown);
  ImageView1.MouseUp.Connect(this, &LightUnit::ImageView1_MouseUp);
  editFld.KeyPressed.Connect(this, &LightUnit::editFld_KeyPressed);
  DelayPopupMenu.SelectionChanged.Connect(this, &LightUnit::DelayPopupMenu_SelectionChanged);
  UDPCheckBox.ValueChanged.Connect(this, &LightUnit::UDPCheckBox_ValueChanged);
  NONCPopup.SelectionChanged.Connect(this, &LightUnit::NONCPopup_SelectionChanged);
  // The input controls are hidden when the panel is shown, and the browser tells the Shown of
  // shown controls only: the panel's own Shown runs theirs, once, after its own.
  Shown.Connect([this] {
    Event_Shown();
    DelayPopupMenu_Shown();
    UDPCheckBox_Shown();
    NONCPopup_Shown();
  });
  RunOpenPass();
}

LightUnit::~LightUnit() = default;

std::int64_t LightUnit::Firmware() const {
  return FirmwareVersion(UnitNode.Attribute("type"));
}

void LightUnit::Event_Shown() {
  // Marks "Status" without opening it: the tab's content waits for the person's pick.
  SegmentedControl1.SetSelected(0, true);
}

void LightUnit::ImageView1_MouseUp() {
  if (editFld.Visible()) return CommitName();
  editFld.SetText(UnitName.Text());
  editFld.SetVisible(true);
  editFld.SetFocus();
}

void LightUnit::editFld_KeyPressed(int key) {
  if (key == 13) CommitName();
}

void LightUnit::CommitName() {
  if (editFld.Text().empty()) editFld.SetText("Untitled");
  const std::string name = editFld.Text();
  auto& module = LumivantaModule::Module();
  // The registry element and the copy of the unit in every light setting.
  for (const xml::Node& unit :
       module.LumivantaLightXML.Select("//unit[@mac=$mac]", {{"mac", ID.Text()}}))
    unit.SetAttribute("name", name);
  UnitName.SetText(name);
  editFld.SetVisible(false);
  // Saved at once: a rename shown as done must survive a restart.
  LumivantaModule::SaveLumivantaLightXML(module);
  Session().LumivantaAdminPage().ShowMainMenu();
}

}  // namespace admin
