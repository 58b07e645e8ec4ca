#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One simulated USB pen pad laid out as a fake sysfs/dev tree under a root
// folder: <root>/sys/class/hidraw/<node>/device/{uevent,report_descriptor} and
// <root>/dev/<node>, a FIFO in packet mode that receives the pad's input
// reports: like hidraw, each read takes one whole report, so a short or odd
// report never shifts the ones after it.
class SimPad
{
public:
    enum class Usage { Pen, Mouse, Keyboard };

    struct Options
    {
        std::string root;
        std::string node = "hidraw0";
        std::uint16_t vendorId = 0x04B4;
        std::uint16_t productId = 0xFEF3;
        bool numbered = false;
        Usage usage = Usage::Pen;
        // Permissions of the device node; a stock system makes hidraw nodes
        // readable by root only.
        unsigned nodeMode = 0600;
    };

    explicit SimPad(Options options);
    ~SimPad();
    SimPad(const SimPad &) = delete;
    SimPad &operator=(const SimPad &) = delete;

    // Creates the tree and the node; false with error on failure.
    bool plug(std::string *error);
    // Closes the node and removes it and its sysfs entry, as a pad pulled out.
    void unplug();
    bool isPlugged() const { return m_fd >= 0; }
    std::string devicePath() const;

    // One pen sample in the pad's own report form.
    bool sample(std::uint16_t x, std::uint16_t y, bool penDown);
    // Bytes exactly as the device node hands them over.
    bool writeRaw(const std::vector<std::uint8_t> &bytes);
    // A report that is not a pen sample: report ID 2 on a pad that numbers its
    // reports, a report too short for a sample on one that does not.
    bool garbage();

    std::vector<std::uint8_t> reportDescriptor() const;

private:
    std::string sysDir() const;

    Options m_options;
    int m_fd = -1;
};
