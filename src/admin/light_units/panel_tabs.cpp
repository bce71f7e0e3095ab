// The panel's tabs: a pick closes the view below the tabs and builds the chosen one. An editor
// tab first asks the unit for the lights it has stored for that tab and writes the answer into
// the store, then fills the editor from the store; the pick's answer is held meanwhile.
#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "admin/channel_editor/light_unit_control.h"
#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_unit_status.h"
#include "admin/page/admin_session.h"
#include "admin/page/channel_texts.h"
#include "admin/page/held_wait.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/ignoring_case.h"
#include "platform/whole_number.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace admin {

namespace {

using namespace std::chrono_literals;

constexpr int kStatusTab = 0, kDefaultTab = 1, kSeventhInputTab = 8;
constexpr int kSegmentsWithSeventhInput = 9;

// The input element of the seventh input, made as a unit without one gets it: twelve channels
// on at full level, each with the kind of the unit's channel so that a relay stays a relay.
xml::Node MakeSeventhInput(const xml::Node& unit) {
  const xml::Node input = XMLHelper::AddChildNodeToNode(unit, "btn7");
  input.SetAttribute("btnID", "7");
  for (int i = 0; i < units::kChannelCount; ++i) {
    const xml::Node ch = XMLHelper::AddChildNodeToNode(input, "ch" + std::to_string(i + 1));
    ch.SetAttribute("state", "1");
    ch.SetAttribute("value", "250");
    ch.SetAttribute("dimspeed", "8");
    const xml::Node unit_channel = unit.ElementAt(static_cast<std::size_t>(i));
    if (unit_channel && unit_channel.HasAttribute("color"))
      ch.SetAttribute("color", unit_channel.Attribute("color"));
  }
  LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
  return input;
}

// The number of channel rows shown: the unit's channel count, at most twelve; a unit without
// one has four channels when its kind has four, else twelve.
std::int64_t ShownChannelCount(const xml::Node& unit) {
  const std::int64_t n =
      platform::SaturatedWholeNumber<std::int64_t>(core::Val(unit.Attribute("channels")));
  if (n != 0) return std::min<std::int64_t>(n, units::kChannelCount);
  const std::string type = unit.Attribute("type");
  for (const char* kind : {"DIM", "PoE", "SLD", "LSD"})
    if (platform::StartsWithIgnoringCase(type, kind)) return 4;
  return units::kChannelCount;
}

// Channel `i` (from 0) of a unit or input element; throws std::out_of_range when it has none.
xml::Node ChannelOf(const xml::Node& element, int i) {
  const xml::Node channel = element.ElementAt(static_cast<std::size_t>(i));
  if (!channel) throw std::out_of_range("no channel " + std::to_string(i + 1));
  return channel;
}

// Writes the read lights into the channels of `lights` (the unit or an input) that the panel shows.
void StoreReadLights(const xml::Node& unit, const xml::Node& lights,
                     const units::UnitCommandPacket& reply) {
  const std::int64_t count = ShownChannelCount(unit);
  for (int i = 0; i < count; ++i) {
    const xml::Node c = ChannelOf(lights, i);
    const int level = reply.Level(i + 1);
    if (level == units::LevelKeep) {
      c.SetAttribute("state", "0");
    } else {
      c.SetAttribute("state", "1");
      if (platform::EqualsIgnoringCase(c.Attribute("color"), "NC"))
        c.SetAttribute("value", level == 0 ? "1" : "0");
      else
        c.SetAttribute("value", std::to_string(level));
    }
    c.SetAttribute("dimspeed", std::to_string(reply.Speed(i + 1)));
  }
}

// The channel's name: the text of its first child ("" when it has none).
std::string ChannelName(const xml::Node& channel) {
  const xml::Node first = channel.FirstChild();
  return first && first.IsText() ? first.Text() : "";
}

bool IsRelay(const xml::Node& channel) {
  const std::string color = channel.Attribute("color");
  return platform::EqualsIgnoringCase(color, "NO") || platform::EqualsIgnoringCase(color, "NC");
}

int SliderValueOf(const std::string& text) {
  return platform::SaturatedWholeNumber<int>(core::Val(text));
}

// Selects the last wattage row whose tag is the channel's wattage; a wattage no row offers goes
// into the custom field, which takes the popup's place.
void ShowWattage(LightUnitControl& editor, int row, const std::string& watt) {
  ui::PopupMenu& popup = *editor.WattagePopupMenu(row);
  int match = -1;
  for (int r = 0; r < popup.RowCount(); ++r)
    if (core::Val(popup.RowTag(r)) == core::Val(watt)) match = r;
  if (match >= 0) return popup.SetListIndex(match);
  editor.WattFld(row)->SetText(watt);
  popup.SetVisible(false);
  editor.WattFld(row)->SetVisible(true);
}

// Fills the editor's rows from `lights` (the unit or an input element) and the unit's channels,
// with every row control still disabled so that nothing is stored or sent; relay channels are
// brought into range in the store. Returns the height of the rows hidden.
int FillRows(LightUnitControl& editor, const xml::Node& unit, const xml::Node& lights) {
  constexpr int kRowHeight = 32;
  const std::int64_t count = ShownChannelCount(unit);
  int hidden = 0;
  std::int64_t level_sum = 0, transition_sum = 0;
  for (int i = 0; i < LightUnitControl::kRows; ++i) {
    if (i >= count) {
      for (ui::Widget* control : std::initializer_list<ui::Widget*>{
               editor.ChannelSlider(i), editor.TransSlider(i), editor.ChannelCheckBox(i),
               editor.ChannelSliderVal(i), editor.EditName(i), editor.ColorPopupMenu(i),
               editor.WattagePopupMenu(i), editor.TransSliderVal(i)})
        control->SetVisible(false);
      hidden += kRowHeight;
      continue;
    }
    const xml::Node c = ChannelOf(lights, i);
    const xml::Node u = ChannelOf(unit, i);
    ui::Slider& level = *editor.ChannelSlider(i);
    ui::Slider& transition = *editor.TransSlider(i);
    ui::CheckBox& box = *editor.ChannelCheckBox(i);
    if (IsRelay(u)) {
      level.SetMaximum(1);
      transition.SetMaximum(1);
      if (core::Val(c.Attribute("value")) > 1) c.SetAttribute("value", "1");
      if (core::Val(c.Attribute("dimspeed")) > 0) c.SetAttribute("dimspeed", "0");
    }
    level.SetValue(SliderValueOf(c.Attribute("value")));
    level_sum += level.Maximum() == 1 ? level.Value() * 250 : level.Value();
    transition.SetValue(SliderValueOf(c.Attribute("dimspeed")));
    transition_sum += transition.Value();
    box.SetCaption(ChannelName(u));
    editor.ColorPopupMenu(i)->SetListIndex(editor.ColorPopupMenu(i)->FindRowTag(
        u.Attribute("color"), {.ignoring_case = true, .last = true}));
    ShowWattage(editor, i, u.Attribute("watt"));
    if (core::Val(c.Attribute("state")) == 0) {
      box.SetValue(false);
      level.SetEnabled(false);
      transition.SetEnabled(false);
      editor.ChannelSliderVal(i)->SetText("Disabled");
    } else {
      level.SetEnabled(true);
      transition.SetEnabled(true);
      editor.ChannelSliderVal(i)->SetText(LevelText(level.Value(), level.Maximum()));
      editor.CheckboxA.SetValue(true);
    }
    box.SetEnabled(true);
  }
  if (count > 0) {
    editor.AllChannelSlider.SetValue(static_cast<int>(level_sum / count));
    editor.AllTransSlider.SetValue(static_cast<int>(transition_sum / count));
  }
  return hidden;
}

}  // namespace

// One read of the lights a unit has stored, on its way: only that unit's reply is taken, and the
// reply or the limit ends the read on the daemon loop. Ending it earlier (another tab, the panel
// gone) stops both and gives the socket's slot up.
class LightUnit::StoredLightsRead {
 public:
  using Done = std::function<void(std::optional<units::UnitCommandPacket>)>;

  // Asks `unit` for the lights stored under `store` (3 the default lights, 10 + N the preset of
  // input N); `done` runs with the reply, or none, at most `limit` later. Nothing when there is
  // no unit socket.
  static std::shared_ptr<StoredLightsRead> Start(const xml::Node& unit, std::uint8_t store,
                                                 std::chrono::milliseconds limit, Done done) {
    auto& module = LumivantaModule::Module();
    units::UDPSock1* socket = module.MyUDPSock1.get();
    if (socket == nullptr) return nullptr;
    auto read = std::make_shared<StoredLightsRead>();
    read->from_ = unit.Attribute("ip");
    read->done_ = std::move(done);
    const std::weak_ptr<StoredLightsRead> weak = read;
    socket->btnState.clear();
    socket->StoredLightsFrom = read->from_;
    socket->StoredLightsAnswered = [weak] {
      if (const auto alive = weak.lock()) alive->Finish(true);
    };
    module.UDPSock1Mode = 20;
    LumivantaModule::SendToUnit(unit, units::ReadStoredLightsPacket(store));
    read->limit_ = OneShot(limit, [weak] {
      if (const auto alive = weak.lock()) alive->Finish(false);
    });
    return read;
  }

  ~StoredLightsRead() { GiveUp(); }

 private:
  units::UDPSock1* Socket() const { return LumivantaModule::Module().MyUDPSock1.get(); }

  void GiveUp() {
    units::UDPSock1* socket = Socket();
    if (socket == nullptr || socket->StoredLightsFrom != from_) return;
    socket->StoredLightsFrom.clear();
    socket->StoredLightsAnswered = nullptr;
  }

  // `answered`: the socket took this read's reply (at the limit its slot may hold another
  // asker's).
  void Finish(bool answered) {
    std::optional<units::UnitCommandPacket> reply;
    if (units::UDPSock1* socket = Socket();
        answered && socket && socket->btnState.size() == units::kPacketSize) {
      units::UnitCommandPacket::Bytes bytes{};
      std::copy(socket->btnState.begin(), socket->btnState.end(), bytes.begin());
      reply = units::UnitCommandPacket::FromBytes(bytes);
    }
    GiveUp();
    limit_.reset();
    // `done` may end this read.
    if (Done done = std::exchange(done_, nullptr)) done(reply);
  }

  std::string from_;
  Done done_;
  std::unique_ptr<platform::Timer> limit_;
};

void LightUnit::CloseTabView() {
  stored_read_.reset();
  if (MyLightUnitControl) {
    MyLightUnitControl->Close();
    MyLightUnitControl.reset();
  }
  if (MyLightUnitStatus) {
    MyLightUnitStatus->Close();
    MyLightUnitStatus.reset();
  }
}

void LightUnit::SegmentedControl1_MouseDown() {
  CloseTabView();
  ProgressWheel1.SetVisible(true);
}

void LightUnit::SegmentedControl1_Action(int segment) {
  try {
    OpenTab(segment);
  } catch (...) {
    // The tab stays as far as it got, as a unit that does not answer leaves it.
  }
}

void LightUnit::OpenTab(int segment) {
  using enum ui::Lock;
  constexpr int kViewHeight = 486;
  CloseTabView();
  SelectedSegment = segment;
  if (segment == kStatusTab) {
    HideInputSettings();
    MyLightUnitStatus = std::make_shared<LightUnitStatus>();
    MyLightUnitStatus->SetLocks(Left | Top | Right | Bottom);
    ProgressWheel1.SetVisible(false);
    MyLightUnitStatus->EmbedWithin(*this, 20, 100, Width() - 40, kViewHeight);
    return;
  }
  const auto editor = std::make_shared<LightUnitControl>();
  MyLightUnitControl = editor;
  editor->BtnIndex = segment - 1;
  editor->UnitNode = UnitNode;
  editor->UnitID = ID.Text();
  // A frame this unit left half sent would spoil its answer.
  if (units::UDPSock1* socket = LumivantaModule::Module().MyUDPSock1.get())
    socket->UDPbuffer.Erase(UnitNode.Attribute("ip"));
  std::optional<std::uint8_t> store;
  std::chrono::milliseconds limit{};
  if (segment == kDefaultTab) {
    HideInputSettings();
    if (SegmentedControl1.SegmentCount() >= kSegmentsWithSeventhInput) {
      store = units::UnitCommand::StoreDefaultLights;
      limit = 1500ms;
    }
  } else {
    const int input = segment - 1;
    xml::Node lights = XMLHelper::FindNodeNameInXMLNode(UnitNode, "btn" + std::to_string(input));
    if (segment == kSeventhInputTab && !lights) lights = MakeSeventhInput(UnitNode);
    store = units::UnitCommand::StoreInputLights(input);
    limit = 1200ms;
    if (lights) ShowInputSettings(lights, segment);
  }
  if (store) {
    // The answer goes out once the editor is filled; a little past the read's own limit at most.
    std::shared_ptr<ui::AnswerHold> hold = ui::HoldAnswer(limit + 1s);
    stored_read_ = StoredLightsRead::Start(
        UnitNode, *store, limit,
        [this, editor, segment, hold](std::optional<units::UnitCommandPacket> stored) {
          stored_read_.reset();
          if (MyLightUnitControl == editor) {
            ContinueView(*this, hold, [&] {
              try {
                ShowEditor(editor, segment, stored);
              } catch (...) {
                // The tab stays as far as it got, as a unit that does not answer leaves it.
              }
            });
          }
          if (hold) hold->Release();
        });
    if (stored_read_) return;
  }
  ShowEditor(editor, segment, std::nullopt);
}

void LightUnit::ShowEditor(const std::shared_ptr<LightUnitControl>& editor, int segment,
                           const std::optional<units::UnitCommandPacket>& stored) {
  using enum ui::Lock;
  constexpr int kViewHeight = 486;
  // Read afresh: the store may have changed while the unit was asked.
  const xml::Node lights =
      segment == kDefaultTab
          ? UnitNode
          : XMLHelper::FindNodeNameInXMLNode(UnitNode, "btn" + std::to_string(segment - 1));
  if (stored) StoreReadLights(UnitNode, lights, *stored);

  const int hidden = FillRows(*editor, UnitNode, lights);
  editor->Rectangle1.SetHeight(editor->Rectangle1.Height() - hidden);
  editor->AllChannelSlider.SetEnabled(true);
  editor->AllTransSlider.SetEnabled(true);
  editor->SetLocks(Left | Top | Right | Bottom);
  ProgressWheel1.SetVisible(false);
  editor->EmbedWithin(*this, 20, segment == kDefaultTab ? 100 : 120, Width() - 40, kViewHeight);
}

}  // namespace admin
