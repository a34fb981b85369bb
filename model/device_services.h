#pragma once
// The device actions the CONNECTION node offers as buttons of its property
// page. The node implements this; each call blocks until the action is done.
class device_services_i {
public:
    virtual ~device_services_i() = default;
    virtual void refresh_gateway_state() = 0;
    virtual void start_gateway() = 0;
    virtual void stop_gateway() = 0;
    virtual void change_device_password() = 0;
};
