// The widget toolkit of the administration interface: include this header to write a view.
//
// A view is a container whose controls are its members. Its constructor reads like the control
// table of its specification: one Lay() per row in stacking order, then the handlers, then the
// open pass. Handlers are methods named as the controls' events are (`Button1_Action`).
//
//   class Schedule : public ui::Container {
//    public:
//     Schedule();
//     ui::ListBox ScheduleListBox{this};
//     ui::Button Button1{this};
//     ui::PopupMenu TimePopup{this};
//     ui::Label type{this};
//
//    private:
//     void ScheduleListBox_CellClick(int row, int column);
//     void Button1_Action();
//     void TimePopup_Open();
//     void Event_Close();
//   };
//
//   Schedule::Schedule() {
//     using enum ui::Lock;
//     SetDesignSize(648, 446);
//     SetStyle(styles::Bkgnd::New());
//     Lay(ScheduleListBox, {20, 146, 608, 246}, Left | Top | Right | Bottom, ui::Z{1});
//     Lay(Button1, {500, 404, 128, 22}, Right | Bottom, styles::BtnsFlds::New(),
//         "Delete Schedule", ui::Z{2});
//     Lay(TimePopup, {152, 54, 336, 22}, Left | Top | Right, styles::BtnsFlds::New(), ui::Z{8});
//     Lay(type, {20, 404, 169, 22}, Left | Bottom, styles::Lables::New(), "type", ui::Z{13});
//     Button1.SetEnabled(false);
//     type.SetVisible(false);
//
//     ScheduleListBox.CellClick.Connect(this, &Schedule::ScheduleListBox_CellClick);
//     Button1.Action.Connect(this, &Schedule::Button1_Action);
//     TimePopup.Open.Connect(this, &Schedule::TimePopup_Open);
//     CloseEvent.Connect(this, &Schedule::Event_Close);
//     RunOpenPass();  // each control in stacking order: its handlers go live, its Open runs
//   }
//
// The creator holds a view by std::shared_ptr (std::make_shared<Schedule>()) and embeds it
// (EmbedWithin), which raises the view's own Open. Within the view's handlers the current
// session is Session::Current(); a view reaches other views only through its session. A handler
// closing its own view finishes safely: the dispatcher keeps the view alive until it returns.
//
// Where to look: widget.h (the tree, opening, locks), controls.h (the controls, row finders),
// event.h (connecting handlers), placement.h (Lay), control_array.h (rows of one kind),
// session.h (the session, message boxes, errors), answer_hold.h (answering an event later, when
// a peer has answered, without a thread waiting).
#pragma once

#include "ui/answer_hold.h"
#include "ui/control_array.h"
#include "ui/controls.h"
#include "ui/event.h"
#include "ui/placement.h"
#include "ui/session.h"
#include "ui/widget.h"
