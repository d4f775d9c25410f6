/*
 * Builds an XML document in memory from a list of sensors and hands it whole to an output file.
 * WriteDeviceDescriptionFile opens the file first and then asks DeviceDescriptionText for the
 * content. That function appends to one VDocument, and DefinitionList puts the surrounding tags
 * around what its lambdas write. Devices come first, then outputs, then output components; the
 * tag, DeviceID and DeviceOutputID tie an entry to its device and output, so they have to be
 * formed alike wherever they appear.
 */
#include "src/ImuUsbDownloader/DeviceDescriptionFile.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/LogText.h"
#include "src/ImuUsbDownloader/TextOutputFile.h"

#include <array>
#include <cstdio>

namespace IMU
{
    namespace
    {
        struct IOutput
        {
            char const* m_pName;
            std::uint32_t m_Id;
            // Decides just the Visible value; an output whose bit is not set is still written,
            // with Visible false.
            ZEL::IKestrixAcquisitionMode::EEnableBit m_VisibleWith;
        };
        using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
        // The output and component passes both walk this table, so its order is the order of their
        // lists in the document. The size is given by hand: with a row too few the last entry
        // would hold a null name, and with a row too many the code does not compile.
        constexpr std::array<IOutput, 5> s_Outputs{{
            {"accel", 1, EBit::EAccelerometer},
            {"gyro", 2, EBit::EGyroscope},
            {"mag", 3, EBit::EMagnetometer},
            {"Global Angle", 4, EBit::EQuaternion},
            {"HighG", 5, EBit::EHighG},
        }};

        // Looks at the characters of the input one by one and never at what it has added, so the
        // ampersand of an inserted entity is not escaped a second time.
        std::string EscapedAttribute(std::string const& i_rText)
        {
            std::string escaped;
            escaped.reserve(i_rText.size());
            for (char const Char : i_rText)
            {
                switch (Char)
                {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '"': escaped += "&quot;"; break;
                default: escaped += Char; break;
                }
            }
            return escaped;
        }

        // Appends to a growing string and checks nothing: callers escape names and values
        // beforehand and pair an Open with a Close of the same indent and element.
        class VDocument
        {
        public:
            void Open(unsigned i_Indent, char const* i_pElement, std::string const& i_rName)
            {
                m_Text.append(i_Indent, ' ');
                m_Text += '<';
                m_Text += i_pElement;
                m_Text += " name=\"" + i_rName + "\">\n";
            }
            void Close(unsigned i_Indent, char const* i_pElement)
            {
                m_Text.append(i_Indent, ' ');
                m_Text += "</";
                m_Text += i_pElement;
                m_Text += ">\n";
            }
            // The indent is fixed because parameters are written inside a ParamList at indent 4.
            // i_pEquals is the text between the attribute name and its opening quote.
            void Param(char const* i_pName, std::string const& i_rValue, char const* i_pEquals = "=")
            {
                m_Text += "       <Param name=\"";
                m_Text += i_pName;
                m_Text += "\" value";
                m_Text += i_pEquals;
                m_Text += "\"" + i_rValue + "\"/>\n";
            }
            void Param(char const* i_pName, std::uint64_t i_Value) { Param(i_pName, std::to_string(i_Value)); }
            std::string& Text() { return m_Text; }

        private:
            std::string m_Text;
        };

        // One definition list of the family holding one unnamed group, whose lists i_Body writes.
        template <typename TBody>
        void DefinitionList(VDocument& io_rDocument, std::string const& i_rName, TBody const& i_Body)
        {
            io_rDocument.Open(0, "ParamDefinitionList", i_rName);
            io_rDocument.Open(2, "ParamListGroup", "");
            // Runs at once, between the opening and closing tags, which is why the lambdas passed
            // in can capture the caller's locals by reference.
            i_Body();
            io_rDocument.Close(2, "ParamListGroup");
            io_rDocument.Close(0, "ParamDefinitionList");
        }
    }

    std::string DefaultSerialText(std::uint32_t i_Serial)
    {
        // 42 gives TS-00042 and 1234567 gives TS-1234567. The largest 32-bit serial has 10 digits,
        // so with the prefix and the terminator it takes 14 of the 32 characters.
        char text[32];
        std::snprintf(text, sizeof(text), "TS-%05u", i_Serial);
        return text;
    }

    std::string DeviceDescriptionText(std::vector<DeviceDescription> const& i_rSensors)
    {
        std::string const Root = s_DeviceNameRoot;
        std::string const Family = s_DeviceFamily;
        // tags[i] belongs to i_rSensors[i], so both are walked with the same index below. The
        // serial is escaped once here, and the finished tag goes into names and values as it is.
        std::vector<std::string> tags;
        for (DeviceDescription const& rSensor : i_rSensors)
            tags.push_back(Root + EscapedAttribute(rSensor.m_SerialText));

        VDocument document;
        document.Text() = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<ParamStore>\n";
        DefinitionList(document, "Device::" + Family, [&] {
            for (std::size_t i = 0; i < i_rSensors.size(); ++i)
            {
                std::string const Period = std::to_string(i_rSensors[i].m_Period.Tick());
                document.Open(4, "ParamList", "Device::" + tags[i]);
                // UserID and SourceID count from 0 while DeviceID counts from 1, here and in the
                // lists below: the first sensor has UserID 0 and DeviceID 1.
                document.Param("UserID", i);
                document.Param("DeviceName", EscapedAttribute(i_rSensors[i].m_SerialText));
                document.Param("Connected", "true");
                document.Param("DeviceReady", "true");
                document.Param("SourceName", tags[i]);
                document.Param("Connectivity", "Digital");
                document.Param("SourceID", i);
                document.Param("SourceStatus", "Ok");
                document.Param("DeviceFamily", Family, " = ");
                document.Param("DeviceTag", tags[i]);
                document.Param("DeviceID", i + 1);
                document.Param("DeviceCategory", "IMU");
                document.Param("FramePeriod", Period);
                document.Param("SamplePeriod", Period);
                document.Param("Visible", "true");
                document.Param("AlwaysShow", "true");
                document.Param("Enabled", "true");
                document.Close(4, "ParamList");
            }
        });
        for (IOutput const& rOutput : s_Outputs)
        {
            std::string const Id = std::to_string(rOutput.m_Id);
            DefinitionList(document, "DeviceOutput::" + Family + "::" + rOutput.m_pName, [&] {
                for (std::size_t i = 0; i < i_rSensors.size(); ++i)
                {
                    bool const bVisible = i_rSensors[i].m_Mode.m_EnabledOutputs.IsSet(rOutput.m_VisibleWith);
                    document.Open(4, "ParamList", "DeviceOutput::" + tags[i] + "," + Id);
                    document.Param("DeviceOutputName", rOutput.m_pName);
                    document.Param("DeviceOutputReady", "true");
                    document.Param("Connected", "true");
                    document.Param("Visible", bVisible ? "true" : "false");
                    document.Param("Enabled", "true");
                    document.Param("DeviceTag", tags[i]);
                    document.Param("DeviceID", i + 1);
                    document.Param("DeviceOutputID", Id);
                    document.Param("DeviceOutputType", rOutput.m_pName);
                    document.Close(4, "ParamList");
                }
            });
        }
        // A pass of its own, so that all output lists come before the first component list. The
        // mode is not consulted: two sensors give 2 x 5 x 3 = 30 entries whatever their bits.
        for (IOutput const& rOutput : s_Outputs)
        {
            std::string const Id = std::to_string(rOutput.m_Id);
            DefinitionList(document, "DeviceOutputComponent::" + Family + "::" + rOutput.m_pName, [&] {
                for (std::size_t i = 0; i < i_rSensors.size(); ++i)
                {
                    for (unsigned component = 1; component <= 3; ++component)
                    {
                        std::string const Component = std::to_string(component);
                        document.Open(4, "ParamList", "DeviceOutputComponent::" + tags[i] + "," + Id + "," + Component);
                        // Components 1, 2 and 3 become the one-character names x, y and z.
                        document.Param("DeviceOutputComponentName", std::string(1, static_cast<char>('x' + component - 1)));
                        document.Param("DeviceTag", tags[i]);
                        document.Param("DeviceID", i + 1);
                        document.Param("DeviceOutputID", Id);
                        document.Param("DeviceOutputComponentID", Component);
                        document.Close(4, "ParamList");
                    }
                }
            });
        }
        document.Text() += "</ParamStore>\n";
        // Text() returns a reference to a member, so without the move the whole document would be
        // copied on return.
        return std::move(document.Text());
    }

    ZEL::IResult WriteDeviceDescriptionFile(OutputFileSet& io_rFiles, std::string const& i_rPath,
                                            std::vector<DeviceDescription> const& i_rSensors)
    {
        TextOutputFile file(io_rFiles, i_rPath);
        // Checked before the text is built, so a failed open ends here with its own result.
        if (!file.Result())
        {
            LOG_FORMAT("AlignedDataWriter", Error, "Failed opening output file '%1%'.",
                       DebugServices::TextForLog(i_rPath));
            return file.Result();
        }
        file.Pending() = DeviceDescriptionText(i_rSensors);
        return file.Close();
    }
}
