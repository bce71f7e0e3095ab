/*
 * Registers two panes with the admin views, each bound to the session member given for it.
 */
#include "admin/cameras/camera_views.h"

#include "admin/cameras/ip_cam.h"
#include "admin/cameras/recordings.h"

namespace admin {

void InstallCameraViews(AdminViews& views) {
  InstallPaneView(views, PageView::IPCam, &AdminSession::MyIPCam);
  InstallPaneView(views, PageView::Recordings, &AdminSession::MyRecordings);
}

}  // namespace admin
