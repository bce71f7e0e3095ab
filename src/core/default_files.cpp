// The default files the daemon writes into its preference folder at first start.
#include "core/default_files.h"

#include <map>
#include <mutex>

#include "platform/files.h"

namespace core {

// The look of the mobile pages on the dark red default theme (preference theme "0").
const std::string_view kDefaultStyleSheet = R"css(body {
  width: 100%;
  margin: 0;
  padding: 0;
  background: #852200;
  background: -moz-linear-gradient(left, #330b00 0%, #852200 30%, #852200 70%, #330b00 100%);
  background: -webkit-linear-gradient(left, #330b00 0%, #852200 30%, #852200 70%, #330b00 100%);
  background: -o-linear-gradient(left, #330b00 0%, #852200 30%, #852200 70%, #330b00 100%);
  background: -ms-linear-gradient(left, #330b00 0%, #852200 30%, #852200 70%, #330b00 100%);
  background: linear-gradient(to right, #330b00 0%, #852200 30%, #852200 70%, #330b00 100%);
}
div#mood_setting_list {
  margin: 0 auto;
  width: 100%;
  border-left: 0px solid #8c8c8c;
  border-right: 0px solid #8c8c8c;
}
div.header {
  background-image: url(logo.png);
  background-repeat: no-repeat;
  background-position: center;
  color: #eaeaea;
  text-align: center;
  padding-top: 10px;
  padding-bottom: 10px;
  border-bottom: 1px solid #808080;
  height: 60px;
}
div.header h1 {
  display: none;
}
div.center_text {
  text-align: center;
}
div.center_text form {
  text-align: center;
  font: 12px "lucida Grande", verdana, helvetica, sans-serif;
  color: #eaeaea;
  padding: 12px;
  margin: 0;
}
div.menu, form, div.play_stop {
  background: #222222;
  background: -moz-linear-gradient(top, #404040 0%, #101010 70%);
  background: -webkit-linear-gradient(top, #404040 0%, #101010 70%);
  background: -o-linear-gradient(top, #404040 0%, #101010 70%);
  background: -ms-linear-gradient(top, #404040 0%, #101010 70%);
  background: linear-gradient(to bottom, #404040 0%, #101010 70%);
  border-bottom: 1px solid #000000;
}
div.play_stop a {
  padding-top: 20px;
}
div.play_stop {
  text-align: center;
  padding-top: 5px;
  padding-bottom: 5px;
}
form select, form input {
  margin: 4px;
  width: 120px;
}
div.mood_setting_list_even {
  background: #E0D8D0;
  overflow: auto;
}
div.mood_setting_list_odd {
  background: #EFEFEF;
  overflow: auto;
}
div#play_control {
  text-align: center;
  background: #1F5123;
  border-style: none;
  border-top: 1px solid #8c8c8c;
  border-bottom: 1px solid #8c8c8c;
  color: #c0c0c0;
}
div#play_control h3, div#play_control p, div#play_control a {
  color: #c0c0c0;
}
div.prev_song, div.next_song {
  width: 50%;
  text-align: center;
  padding-top: 6px;
  padding-bottom: 6px;
}
div.next_song {
  float: right;
}
div.volume {
  padding: 5px;
  margin-bottom: 10px;
}
div.songs {
  text-align: center;
  padding: 6px;
  color: #4c4c4c;
  border-top: 0px;
}
div.songs select {
  width: 260px;
}
div.footer {
  background: #222222;
  background: -moz-linear-gradient(top, #404040 0%, #101010 70%);
  background: -webkit-linear-gradient(top, #404040 0%, #101010 70%);
  background: -o-linear-gradient(top, #404040 0%, #101010 70%);
  background: -ms-linear-gradient(top, #404040 0%, #101010 70%);
  background: linear-gradient(to bottom, #404040 0%, #101010 70%);
  text-align: center;
  padding: 2px;
  border-top: 1px solid #909090;
  border-bottom: 1px solid #000000;
}
div.footer p, div.footer a {
  font: 9px "lucida Grande", verdana, helvetica, sans-serif;
  color: #ffffff;
}
h1, h1 a {
  font: 18px "lucida Grande", verdana, helvetica, sans-serif;
  color: #eaeaea;
  text-decoration: none;
  max-width: 560px;
  margin: 0 auto;
  text-align: center;
  padding: 10px 6px 10px 15px;
}
h2 {
  font: 18px "lucida Grande", verdana, helvetica, sans-serif;
  color: #222222;
  max-width: 500px;
  margin: 0 20px;
}
h3 {
  font: 14px "lucida Grande", verdana, helvetica, sans-serif;
  color: #222222;
  max-width: 500px;
  margin: 8px auto;
}
p {
  font: 11px "lucida Grande", verdana, helvetica, sans-serif;
  max-width: 500px;
  margin: 4px auto;
}
p.r {
  font: 10px "lucida Grande", verdana, helvetica, sans-serif;
  text-align: right;
  margin-top: 8px;
  margin-bottom: 8px;
}
div.menu p {
  font: 11px "lucida Grande", verdana, helvetica, sans-serif;
  color: #eaeaea;
  text-align: center;
  padding: 10px 8px;
}
a {
  color: #222222;
  text-decoration: none;
  border: none;
}
img {
  border: none;
}
img#play_pause {
  margin-left: 36px;
  margin-right: 36px;
}
img.skipp {
  margin-bottom: 3px;
}
div.dimmer {
  width: 260px;
  margin: 8px auto 4px;
}
div.dimmer a {
  padding: 8px 0 0;
}
div.dimmer img {
  margin: 0;
  padding: 0;
}
audio {
  width: 100%;
  height: 34px;
}
#vidiv {
  width: 256px;
  margin: 0 auto;
}
video {
  width: 260px;
  height: 146px;
  background: #000000;
}
#slider {
  width: 86%;
  margin: 0 auto;
  border: none;
  display: table;
  padding-top: 16px;
  padding-bottom: 16px;
}
.c-dim {
  background: #ffd478;
  border-color: #852200;
  margin-left: 1px;
}
.c-on {
  border-color: #852200;
  margin-left: 1px;
}
.c-off {
  margin-left: 1px;
}
#l0 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 5px;
  margin-top: 30px;
  background: #5e5e5e;
}
#l1 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 5px;
  margin-top: 30px;
}
#l2 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 8px;
  margin-top: 27px;
}
#l3 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 11px;
  margin-top: 24px;
}
#l4 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 14px;
  margin-top: 21px;
}
#l5 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 17px;
  margin-top: 18px;
}
#l6 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 20px;
  margin-top: 15px;
}
#l7 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 23px;
  margin-top: 12px;
}
#l8 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 26px;
  margin-top: 9px;
}
#l9 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 29px;
  margin-top: 6px;
}
#l10 {
  width: 8%;
  border-radius: 5px;
  float: left;
  border: 1px solid;
  box-shadow: 1px 2px 2px #888888;
  height: 32px;
  margin-top: 3px;
}
form.man {
  background: transparent;
  border-bottom: none;
  width: 100px;
  float: right;
  font: 11px "lucida Grande", verdana, helvetica, sans-serif;
  margin-bottom: -25px;
}
form.man input {
  width: 16px;
}
)css";

// Run by the user from a scheduler of their own; the daemon never runs it.
const std::string_view kWatchdogScript = R"sh(#!/bin/bash

#This script will check the up/down state of a site by requesting a page and matching a string on the page.
#Allow at least 1 full minute for the script to complete (do not run more often than once per minute).

mysite='http://127.0.0.1' #<--Site to check, Edit here.
mystring='Lumivanta'      #<--String (1 word) to match, Edit here.

#Do not edit below unless you know what you are doing.

myresult=$(curl -m10 -s $mysite | grep -c -m1 $mystring) #Check state, timeout after 10 secs.

if [ $myresult -eq 0 ] #If site is down (string does not match).
then
#echo "LumivantaDaemon is DOWN!"
#Shell commands to run if the site is down
#First we kill LumivantaDaemon in case it has just locked up
killall LumivantaDaemon > /dev/null 2>&1
#Then we start LumivantaDaemon
~/LumivantaDaemon/LumivantaDaemon --Port=80 --SecurePort=4433
#else
#echo "LumivantaDaemon is running."
fi)sh";

std::filesystem::path ResourcesFolder() { return platform::ExecutableFolder() / "Resources"; }

std::string DefaultResource(std::string_view name, const std::filesystem::path& resources) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::string> kept;
  const std::filesystem::path file = resources / name;
  std::lock_guard guard(mutex);
  if (auto found = kept.find(file); found != kept.end()) return found->second;
  std::string bytes;
  try {
    bytes = platform::ReadFile(file);
  } catch (const std::exception&) {
    // A missing picture gives an empty default file.
  }
  return kept.emplace(file, std::move(bytes)).first->second;
}

}  // namespace core
