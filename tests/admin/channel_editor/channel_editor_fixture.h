// The channel editor in a real admin session, on a store with one registered unit (with input
// presets) that also stands in a light setting, filled as the light-unit panel fills it, with a
// simulated unit on the test LAN receiving what the editor sends.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/channel_editor/light_unit_control.h"
#include "admin/light_peers.h"
#include "admin/view_fixture.h"
#include "core/text_values.h"
#include "support/lan.h"

namespace admintest {

inline constexpr char kMac[] = "00:11:22:33:44:01";

// Channel elements from "state,value,dimspeed,color[,watt]" lines, named "Channel <n>".
inline std::string Channels(std::vector<std::string> lines) {
  lines.resize(12, "0,251,0,w");
  std::string xml;
  int n = 0;
  for (const std::string& line : lines) {
    std::stringstream fields(line);
    std::string state, value, speed, color, watt;
    std::getline(fields, state, ',');
    std::getline(fields, value, ',');
    std::getline(fields, speed, ',');
    std::getline(fields, color, ',');
    std::getline(fields, watt, ',');
    const std::string ch = "ch" + std::to_string(++n);
    xml += "<" + ch + " state=\"" + state + "\" value=\"" + value + "\" dimspeed=\"" + speed +
           "\" color=\"" + color + "\" watt=\"" + (watt.empty() ? "0" : watt) + "\">Channel " +
           std::to_string(n) + "</" + ch + ">";
  }
  return xml;
}

// A 29-byte unit frame: 254, the command, levels, speeds, 11, 12, 255.
inline std::string Frame(int command, const std::vector<int>& levels,
                         const std::vector<int>& speeds) {
  std::string bytes(29, '\0');
  bytes[0] = char(254);
  bytes[1] = char(command);
  for (std::size_t i = 0; i < 12; ++i) {
    bytes[2 + i] = char(levels[i]);
    bytes[14 + i] = char(speeds[i]);
  }
  bytes[26] = char(11);
  bytes[27] = char(12);
  bytes[28] = char(255);
  return bytes;
}

class ChannelEditorTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    unit_ip = testsupport::LanIps()[0];
  }

  // The registry's unit with `channels` and the presets btn1..btn3 of `presets` (all twelve
  // channels off when empty), a light setting holding a copy of the unit with `copy`, and a
  // second unit of another MAC.
  void UseUnit(const std::vector<std::string>& channels,
               const std::vector<std::string>& presets = {},
               const std::vector<std::string>& copy = {}) {
    std::string unit = "<unit mac=\"" + std::string(kMac) + "\" name=\"Kitchen\" ip=\"" + unit_ip +
                       "\" port=\"1000\" type=\"CCD5.1\">" + Channels(channels);
    for (int n = 1; n <= 3; ++n)
      unit += "<btn" + std::to_string(n) + " delay=\"0\" nc=\"0\" udp=\"0\">" + Channels(presets) +
              "</btn" + std::to_string(n) + ">";
    unit += "</unit>";
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units>" + unit + "<unit mac=\"00:11:22:33:44:02\" ip=\"" +
        unit_ip + "\" port=\"1000\">" + Channels({"1,10,0,w"}) +
        "</unit></units></myunits><mysettings><setting id=\"L-1\" name=\"Evening\"><units>"
        "<unit mac=\"" +
        kMac + "\">" + Channels(copy) +
        "</unit></units></setting></mysettings><myschedules/><myzones/><myscenarios/>"
        "</LumivantaLight>");
  }

  xml::Node Unit() { return module.LumivantaLightXML.SelectFirst("//myunits/units/unit"); }
  xml::Node Ch(int n) { return Unit().ElementAt(static_cast<std::size_t>(n - 1)); }
  xml::Node Preset(int input, int n) {
    return Unit().FirstElementChild("btn" + std::to_string(input)).ElementAt(n - 1);
  }
  xml::Node CopyCh(int n) {
    return module.LumivantaLightXML.SelectFirst("//setting/units/unit").ElementAt(n - 1);
  }

  // A new editor for `btn_index`, filled as the panel fills it (values set while the controls
  // are disabled, then the shown rows enabled), showing the first `rows` channels.
  admin::LightUnitControl& Editor(std::int64_t btn_index = 0, int rows = 12) {
    auto& editor = Embed<admin::LightUnitControl>();
    InSession([&] {
      editor.BtnIndex = btn_index;
      editor.UnitNode = Unit();
      editor.UnitID = kMac;
      const xml::Node edited =
          btn_index == 0 ? Unit() : Unit().FirstElementChild("btn" + std::to_string(btn_index));
      int level_sum = 0, speed_sum = 0, on = 0;
      for (int i = 0; i < 12; ++i) {
        const xml::Node own = Unit().ElementAt(i), ch = edited.ElementAt(i);
        ui::CheckBox& box = *editor.ChannelCheckBox(i);
        ui::Slider& level = *editor.ChannelSlider(i);
        ui::Slider& speed = *editor.TransSlider(i);
        box.SetCaption(own.Text());
        editor.ColorPopupMenu(i)->SelectRowTag(own.Attribute("color"), ui::kIgnoringCase);
        editor.WattagePopupMenu(i)->SelectRowTag(own.Attribute("watt"));
        const std::string kind = own.Attribute("color");
        if (kind == "NO" || kind == "NC") {
          level.SetMaximum(1);
          speed.SetMaximum(1);
        }
        level.SetValue(static_cast<int>(core::Val(ch.Attribute("value"))));
        speed.SetValue(static_cast<int>(core::Val(ch.Attribute("dimspeed"))));
        const bool lit = ch.Attribute("state") == "1";
        box.SetValue(lit);
        if (lit) {
          level_sum += level.Value();
          ++on;
        }
        speed_sum += speed.Value();
        if (i >= rows) {
          for (ui::Widget* w : std::initializer_list<ui::Widget*>{
                   &box, &level, &speed, editor.EditName(i), editor.ColorPopupMenu(i),
                   editor.WattagePopupMenu(i), editor.ChannelSliderVal(i),
                   editor.TransSliderVal(i)})
            w->SetVisible(false);
          continue;
        }
        level.SetEnabled(lit);
        speed.SetEnabled(lit);
        box.SetEnabled(true);
      }
      editor.AllChannelSlider.SetValue(on ? level_sum / on : 0);
      editor.AllTransSlider.SetValue(speed_sum / 12);
      editor.AllChannelSlider.SetEnabled(true);
      editor.AllTransSlider.SetEnabled(true);
    });
    return editor;
  }

  // Closes the editor as the panel's next tab does, and waits for the rest of closing: it comes
  // once the unit has settled after the lights the editor stored in it.
  void Close(admin::LightUnitControl& editor) {
    std::promise<void> settled;
    InSession([&] {
      editor.Close();
      CurrentSession().AfterUnitsSettled([&] { settled.set_value(); });
    });
    settled.get_future().wait();
  }

  // The simulated unit, started at first use.
  SimulatedUnit& Sim() {
    if (!sim) sim = std::make_unique<SimulatedUnit>(unit_ip);
    return *sim;
  }
  std::vector<testsupport::SimRecord> Frames(std::size_t count) { return Sim().Frames(count); }
  std::vector<testsupport::SimRecord> SettledFrames() { return Sim().SettledFrames(); }

  RunningUnitSocket socket{module};
  std::string unit_ip;
  std::unique_ptr<SimulatedUnit> sim;
};

}  // namespace admintest
