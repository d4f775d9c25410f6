// The ".system" text of one sensor "SN000042" at 100 Hz whose mode has no quaternions, written out by hand from
// the description format.
#pragma once

namespace IMU::DownloadTest
{
    // The XML declaration follows the opening parenthesis directly, because XML allows nothing
    // before it, not even a line break. Each blank and line break up to the closing delimiter
    // belongs to the text, and a comment put inside would too. The periods of 1350000 at 100 Hz
    // mean 135000000 units a second. Component names end in output and component number, so "5,3"
    // is the z of HighG. Global Angle stays listed with its three components but has Visible set
    // to false, unlike the other four outputs. Being inline, the pointer is one object for all
    // files that include it.
    inline constexpr char const* s_OneSensorSystemFile = R"FIXTURE(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<ParamStore>
<ParamDefinitionList name="Device::Nexil Kestrix 1.0.0">
  <ParamListGroup name="">
    <ParamList name="Device::Nexil:Kestrix:1.0.0:SN000042">
       <Param name="UserID" value="0"/>
       <Param name="DeviceName" value="SN000042"/>
       <Param name="Connected" value="true"/>
       <Param name="DeviceReady" value="true"/>
       <Param name="SourceName" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="Connectivity" value="Digital"/>
       <Param name="SourceID" value="0"/>
       <Param name="SourceStatus" value="Ok"/>
       <Param name="DeviceFamily" value = "Nexil Kestrix 1.0.0"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceCategory" value="IMU"/>
       <Param name="FramePeriod" value="1350000"/>
       <Param name="SamplePeriod" value="1350000"/>
       <Param name="Visible" value="true"/>
       <Param name="AlwaysShow" value="true"/>
       <Param name="Enabled" value="true"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutput::Nexil Kestrix 1.0.0::accel">
  <ParamListGroup name="">
    <ParamList name="DeviceOutput::Nexil:Kestrix:1.0.0:SN000042,1">
       <Param name="DeviceOutputName" value="accel"/>
       <Param name="DeviceOutputReady" value="true"/>
       <Param name="Connected" value="true"/>
       <Param name="Visible" value="true"/>
       <Param name="Enabled" value="true"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="1"/>
       <Param name="DeviceOutputType" value="accel"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutput::Nexil Kestrix 1.0.0::gyro">
  <ParamListGroup name="">
    <ParamList name="DeviceOutput::Nexil:Kestrix:1.0.0:SN000042,2">
       <Param name="DeviceOutputName" value="gyro"/>
       <Param name="DeviceOutputReady" value="true"/>
       <Param name="Connected" value="true"/>
       <Param name="Visible" value="true"/>
       <Param name="Enabled" value="true"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="2"/>
       <Param name="DeviceOutputType" value="gyro"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutput::Nexil Kestrix 1.0.0::mag">
  <ParamListGroup name="">
    <ParamList name="DeviceOutput::Nexil:Kestrix:1.0.0:SN000042,3">
       <Param name="DeviceOutputName" value="mag"/>
       <Param name="DeviceOutputReady" value="true"/>
       <Param name="Connected" value="true"/>
       <Param name="Visible" value="true"/>
       <Param name="Enabled" value="true"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="3"/>
       <Param name="DeviceOutputType" value="mag"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutput::Nexil Kestrix 1.0.0::Global Angle">
  <ParamListGroup name="">
    <ParamList name="DeviceOutput::Nexil:Kestrix:1.0.0:SN000042,4">
       <Param name="DeviceOutputName" value="Global Angle"/>
       <Param name="DeviceOutputReady" value="true"/>
       <Param name="Connected" value="true"/>
       <Param name="Visible" value="false"/>
       <Param name="Enabled" value="true"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="4"/>
       <Param name="DeviceOutputType" value="Global Angle"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutput::Nexil Kestrix 1.0.0::HighG">
  <ParamListGroup name="">
    <ParamList name="DeviceOutput::Nexil:Kestrix:1.0.0:SN000042,5">
       <Param name="DeviceOutputName" value="HighG"/>
       <Param name="DeviceOutputReady" value="true"/>
       <Param name="Connected" value="true"/>
       <Param name="Visible" value="true"/>
       <Param name="Enabled" value="true"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="5"/>
       <Param name="DeviceOutputType" value="HighG"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutputComponent::Nexil Kestrix 1.0.0::accel">
  <ParamListGroup name="">
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,1,1">
       <Param name="DeviceOutputComponentName" value="x"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="1"/>
       <Param name="DeviceOutputComponentID" value="1"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,1,2">
       <Param name="DeviceOutputComponentName" value="y"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="1"/>
       <Param name="DeviceOutputComponentID" value="2"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,1,3">
       <Param name="DeviceOutputComponentName" value="z"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="1"/>
       <Param name="DeviceOutputComponentID" value="3"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutputComponent::Nexil Kestrix 1.0.0::gyro">
  <ParamListGroup name="">
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,2,1">
       <Param name="DeviceOutputComponentName" value="x"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="2"/>
       <Param name="DeviceOutputComponentID" value="1"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,2,2">
       <Param name="DeviceOutputComponentName" value="y"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="2"/>
       <Param name="DeviceOutputComponentID" value="2"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,2,3">
       <Param name="DeviceOutputComponentName" value="z"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="2"/>
       <Param name="DeviceOutputComponentID" value="3"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutputComponent::Nexil Kestrix 1.0.0::mag">
  <ParamListGroup name="">
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,3,1">
       <Param name="DeviceOutputComponentName" value="x"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="3"/>
       <Param name="DeviceOutputComponentID" value="1"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,3,2">
       <Param name="DeviceOutputComponentName" value="y"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="3"/>
       <Param name="DeviceOutputComponentID" value="2"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,3,3">
       <Param name="DeviceOutputComponentName" value="z"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="3"/>
       <Param name="DeviceOutputComponentID" value="3"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutputComponent::Nexil Kestrix 1.0.0::Global Angle">
  <ParamListGroup name="">
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,4,1">
       <Param name="DeviceOutputComponentName" value="x"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="4"/>
       <Param name="DeviceOutputComponentID" value="1"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,4,2">
       <Param name="DeviceOutputComponentName" value="y"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="4"/>
       <Param name="DeviceOutputComponentID" value="2"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,4,3">
       <Param name="DeviceOutputComponentName" value="z"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="4"/>
       <Param name="DeviceOutputComponentID" value="3"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
<ParamDefinitionList name="DeviceOutputComponent::Nexil Kestrix 1.0.0::HighG">
  <ParamListGroup name="">
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,5,1">
       <Param name="DeviceOutputComponentName" value="x"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="5"/>
       <Param name="DeviceOutputComponentID" value="1"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,5,2">
       <Param name="DeviceOutputComponentName" value="y"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="5"/>
       <Param name="DeviceOutputComponentID" value="2"/>
    </ParamList>
    <ParamList name="DeviceOutputComponent::Nexil:Kestrix:1.0.0:SN000042,5,3">
       <Param name="DeviceOutputComponentName" value="z"/>
       <Param name="DeviceTag" value="Nexil:Kestrix:1.0.0:SN000042"/>
       <Param name="DeviceID" value="1"/>
       <Param name="DeviceOutputID" value="5"/>
       <Param name="DeviceOutputComponentID" value="3"/>
    </ParamList>
  </ParamListGroup>
</ParamDefinitionList>
</ParamStore>
)FIXTURE";
}
