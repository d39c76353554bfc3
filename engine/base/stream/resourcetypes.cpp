#include "engine/base/stream/datafile.h"

namespace {

constexpr u32 Tag(const char* text) { return ResourceTag(text); }

constexpr ResourceTypeEntry kEntries[ResourceTypeTable::kCount] = {
    {Tag("ACI"), 0, 1, ".aci", 0},  // 0
    {Tag("ACK"), 0, 5, ".ack", 0},  // 1
    {Tag("ACT"), 0, 60, ".act", 0},  // 2
    {Tag("AFX"), 0, 0, ".afx", 0},  // 3
    {Tag("AI"), 0, 5, ".ai", 0},  // 4
    {Tag("ANI"), 0, 4, ".ani", 0},  // 5
    {Tag("AVR"), 0, 0, ".avr", 0},  // 6
    {Tag("BVO"), 0, 2, ".bvo", 0},  // 7
    {Tag("CAM"), 0, 0, ".cam", 0},  // 8
    {Tag("CFG_"), 0, 1, ".cfg", 0},  // 9
    {Tag("TFLG"), 0, 0, ".cfg", 0},  // 10
    {Tag("GMTP"), 0, 0, ".cfg", 0},  // 11
    {Tag("BON_"), 0, 1, ".cfg", 0},  // 12
    {Tag("SPCF"), 0, 0, ".cfg", 0},  // 13
    {Tag("SNDC"), 0, 0, ".cfg", 0},  // 14
    {Tag("CHN_"), 0, 1, ".chn", 0},  // 15
    {Tag("COB"), 0, 27, ".coi", 0},  // 16
    {Tag("CON"), 0, 14, ".con", 0},  // 17
    {Tag("CRV_"), 0, 4, ".crv", 0},  // 18
    {Tag("CTB"), 0, 0, ".ctb", 0},  // 19
    {Tag("DAT_"), 0, 0, ".dat", 0},  // 20
    {Tag("DUSG"), 0, 1, ".dgm", 0},  // 21
    {Tag("DST"), 0, 1, ".dst", 0},  // 22
    {Tag("DYN"), 0, 4, ".dyn", 0},  // 23
    {Tag("ECO"), 0, 4, ".eco", 0},  // 24
    {Tag("EDA_"), 0, 1, ".eda", 0},  // 25
    {Tag("EFC_"), 0, 1, ".efc", 0},  // 26
    {Tag("EFG_"), 0, 1, ".efg", 0},  // 27
    {Tag("EFL_"), 0, 1, ".efl", 0},  // 28
    {Tag("ERU_"), 0, 3, ".eru", 0},  // 29
    {Tag("EVE"), 0, 4, ".eve", 0},  // 30
    {Tag("ENUM"), 0, 0, ".enum", 0},  // 31
    {Tag("FCG_"), 0, 0, ".fcg", 0},  // 32
    {Tag("FCL_"), 0, 0, ".fcl", 0},  // 33
    {Tag("FCT_"), 0, 0, ".fct", 0},  // 34
    {Tag("FEU_"), 0, 0, ".feu", 0},  // 35
    {Tag("FFD_"), 0, 0, ".ffd", 0},  // 36
    {Tag("WSP"), 0, 8, ".wsp", 0},  // 37
    {Tag("FOD_"), 0, 0, ".fod", 0},  // 38
    {Tag("FX__"), 0, 0, ".fx", 0},  // 39
    {Tag("FXH_"), 0, 0, ".fxh", 0},  // 40
    {Tag("FXM_"), 0, 0, ".fxm", 0},  // 41
    {Tag("FXO_"), 0, 0, ".fxo", 0},  // 42
    {Tag("GBV"), 0, 1, ".gbv", 0},  // 43
    {Tag("VISU"), 0, 0, ".geo", 0},  // 44
    {Tag("EFF"), 0, 1, ".gfx", 0},  // 45
    {Tag("GG"), 0, 0, ".gg", 0},  // 46
    {Tag("GML_"), 0, 2, ".gml", 0},  // 47
    {Tag("GMS_"), 0, 1, ".gms", 0},  // 48
    {Tag("GRI"), 0, 0, ".gri", 0},  // 49
    {Tag("GRP_"), 0, 0, ".grp", 0},  // 50
    {Tag("GZ"), 0, 7, ".gzn", 0},  // 51
    {Tag("SPCH"), 0, 0, ".h", 0},  // 52
    {Tag("HSPC"), 0, 0, ".h", 0},  // 53
    {Tag("PVH_"), 0, 0, ".h", 0},  // 54
    {Tag("TRLR"), 0, 0, ".h", 0},  // 55
    {Tag("NKH"), 0, 0, ".h", 0},  // 56
    {Tag("TXTH"), 0, 0, ".h", 0},  // 57
    {Tag("HE__"), 0, 1, ".he", 0},  // 58
    {Tag("GRP"), 0, 2, ".igr", 0},  // 59
    {Tag("IK3"), 0, 0, ".ik3", 0},  // 60
    {Tag("INL"), 0, 0, ".inl", 0},  // 61
    {Tag("SCR"), 0, 1, ".ins", 0},  // 62
    {Tag("NK_"), 0, 3, ".kit", 0},  // 63
    {Tag("LCFG"), 0, 0, ".lcfg", 0},  // 64
    {Tag("LG"), 0, 4, ".lg", 0},  // 65
    {Tag("LGM"), 0, 0, ".lgm", 0},  // 66
    {Tag("LIG"), 0, 0, ".lig", 0},  // 67
    {Tag("LINK"), 0, 5, ".link", 0},  // 68
    {Tag("LIP"), 0, 0, ".lip", 0},  // 69
    {Tag("WSPM"), 0, 0, ".lnk", 0},  // 70
    {Tag("VISU"), 0, 0, ".lod", 0},  // 71
    {Tag("LOO"), 0, 0, ".loo", 0},  // 72
    {Tag("MAT_"), 0, 4, ".mat", 0},  // 73
    {Tag("MDF_"), 0, 1, ".mdf", 0},  // 74
    {Tag("MDL_"), 0, 1, ".mdl", 0},  // 75
    {Tag("MIC_"), 0, 0, ".mic", 0},  // 76
    {Tag("MPH_"), 0, 36, ".mph", 0},  // 77
    {Tag("MPK"), 0, 3, ".mpk", 0},  // 78
    {Tag("MRM_"), 0, 0, ".mrm", 0},  // 79
    {Tag("MSSG"), 0, 0, ".msg", 0},  // 80
    {Tag("MTA"), 0, 3, ".mta", 0},  // 81
    {Tag("MOTI"), 0, 56, ".mtn", 0},  // 82
    {Tag("NET"), 0, 2, ".net", 0},  // 83
    {Tag("OBJ_"), 0, 12, ".obj", 0},  // 84
    {Tag("OCC"), 0, 2, ".occ", 0},  // 85
    {Tag("JOYP"), 0, 0, ".pad", 0},  // 86
    {Tag("PAM_"), 0, 10, ".pam", 0},  // 87
    {Tag("PAR"), 0, 53, ".par", 0},  // 88
    {Tag("PP__"), 0, 0, ".pp", 0},  // 89
    {Tag("RDP"), 0, 2, ".rdp", 0},  // 90
    {Tag("REF_"), 0, 1, ".ref", 0},  // 91
    {Tag("RFLX"), 0, 0, ".reflx", 0},  // 92
    {Tag("RFXI"), 0, 0, ".rflxi", 0},  // 93
    {Tag("REP"), 0, 9, ".rep", 0},  // 94
    {Tag("RUL_"), 0, 0, ".rul", 0},  // 95
    {Tag("SCA_"), 0, 5, ".sca", 0},  // 96
    {Tag("SCP_"), 0, 6, ".scp", 0},  // 97
    {Tag("SDP"), 0, 1, ".sdp", 0},  // 98
    {Tag("SET_"), 0, 22, ".set", 0},  // 99
    {Tag("SHP_"), 0, 9, ".shp", 0},  // 100
    {Tag("SKE_"), 0, 1, ".ske", 0},  // 101
    {Tag("SKL"), 0, 5, ".skl", 0},  // 102
    {Tag("SNK"), 0, 17, ".skm", 0},  // 103
    {Tag("SKN_"), 0, 21, ".skn", 0},  // 104
    {Tag(".sld"), 0, 6, ".sld", 0},  // 105
    {Tag("SMP_"), 0, 6, ".smp", 0},  // 106
    {Tag("SMX_"), 0, 4107, ".smx", 0},  // 107
    {Tag("SNB_"), 0, 0, ".snb", 0},  // 108
    {Tag("SND_"), 0, 0, ".snd", 0},  // 109
    {Tag("SNF"), 0, 10, ".snf", 0},  // 110
    {Tag("SNK_"), 0, 0, ".snk", 0},  // 111
    {Tag("SNL"), 0, 1, ".snl", 0},  // 112
    {Tag("SNS_"), 0, 0, ".sns", 0},  // 113
    {Tag("SPO_"), 0, 2, ".spo", 0},  // 114
    {Tag("SRL_"), 0, 3, ".srl", 0},  // 115
    {Tag("SVA_"), 0, 1, ".sva", 0},  // 116
    {Tag("SWP_"), 0, 0, ".swp", 0},  // 117
    {Tag("TBL"), 0, 0, ".tbl", 0},  // 118
    {Tag("TDT_"), 0, 0, ".tdt", 0},  // 119
    {Tag("TED"), 0, 0, ".ted", 0},  // 120
    {Tag("TEX_"), 0, 19, ".tex", 0},  // 121
    {Tag("TRE_"), 0, 36, ".tre", 0},  // 122
    {Tag("TRG"), 0, 14, ".trg", 0},  // 123
    {Tag("TRL_"), 0, 34, ".trl", 0},  // 124
    {Tag("Flex"), 0, 8, ".tsr", 0},  // 125
    {Tag("TXD_"), 0, 10, ".txd", 0},  // 126
    {Tag("OSC_"), 0, 0, ".osc", 0},  // 127
    {Tag("OLI_"), 0, 2, ".oli", 0},  // 128
    {Tag("TXT"), 0, 2, ".txi", 0},  // 129
    {Tag("VAR_"), 0, 0, ".var", 0},  // 130
    {Tag("VIF"), 0, 4, ".vif", 0},  // 131
    {Tag("VIS"), 0, 40, ".vii", 0},  // 132
    {Tag("VP"), 0, 8, ".vp", 0},  // 133
    {Tag("WOG_"), 0, 2, ".wog", 0},  // 134
    {Tag("WOL_"), 0, 1, ".wol", 0},  // 135
    {Tag("WOR_"), 0, 3, ".wor", 0},  // 136
    {Tag("WTR"), 0, 0, ".wtr", 0},  // 137
    {Tag("ZDE"), 0, 7, ".zde", 0},  // 138
    {Tag("BEU"), 0, 0, ".beu", 0},  // 139
    {Tag("FIP"), 0, 0, ".cfg", 0},  // 140
    {Tag("CLU"), 0, 0, ".clu", 0},  // 141
    {Tag("STB"), 0, 0, ".stb", 0},  // 142
    {Tag("STK"), 0, 2, ".stk", 0},  // 143
    {Tag("STM"), 0, 1, ".stm", 0},  // 144
    {Tag("ANS"), 0, 0, ".ans", 0},  // 145
    {Tag("SON"), 0, 0, ".son", 0},  // 146
    {Tag("NAV_"), 0, 17, ".nav", 0},  // 147
    {Tag("NMOB"), 0, 0, ".nmo", 0},  // 148
    {Tag("SLP"), 0, 0, ".slp", 0},  // 149
    {Tag("LNS"), 0, 6, ".lns", 0},  // 150
    {Tag("ANNO"), 0, 0, ".ano", 0},  // 151
    {Tag("ANV"), 0, 0, ".anv", 0},  // 152
    {Tag("CINA"), 0, 36, ".cina", 0},  // 153
    {Tag("PRJ"), 0, 1, ".prj", 0},  // 154
    {Tag("LML"), 0, 0, ".lml", 0},  // 155
    {Tag("SSG"), 0, 1, ".ssg", 0},  // 156
    {Tag("TRE"), 0, 7, ".tre", 0},  // 157
    {0, 0, 8, ".", 0},  // 158
    {0, 0, 2, ".", 0},  // 159
    {0, 0, 2, ".", 0},  // 160
    {Tag("XXX"), 0, 0, ".xxx", 0},  // 161
};

}  // namespace

namespace ResourceTypeTable {

const ResourceTypeEntry* Entries() { return kEntries; }

u32 FindTag(u32 tag) {
  for (u32 i = 0; i < kSearched; ++i) {
    if (kEntries[i].tag == tag) return i;
  }
  return kNotFound;
}

}  // namespace ResourceTypeTable

u32 GetResourceTypeVersion(u32 index) { return index < ResourceTypeTable::kCount ? kEntries[index].version : 0; }

const char* PackKindName(u32 kind) {
  switch (kind) {
    case 0: return "Wor";
    case 1: return "SndStream";
    case 3: return "Mip0";
    case 4: return "Video";
    default: return "Gen";
  }
}
