// Message samples in pipe notation ('|' stands for the NUL that ends
// every field), recorded from real TWS sessions or built from the message
// layouts. Shared by the unit tests, the benchmark and the fuzz seeds.
#pragma once

#include <string>
#include <string_view>

namespace lodestar::tws::samples {

// Pipe notation to payload bytes.
inline std::string nul(std::string_view pipes) {
  // Copies the text and turns every '|' into a NUL, so a sample cannot carry a literal pipe
  // character.
  std::string out(pipes);
  for (char& c : out)
    if (c == '|') c = '\0';
  return out;
}

// Payload to a framed message (4-byte big-endian length first).
inline std::string framed(std::string_view payload) {
  // The payload size is written as four bytes, most significant first. A 7-byte payload gets the
  // prefix 00 00 00 07, making 11 bytes in total.
  const auto n = static_cast<unsigned>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                  static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
  // The payload follows the prefix unchanged.
  out.append(payload);
  return out;
}

// Managed-accounts reply with one account. kV05Accounts shows the same message with a
// comma-separated list of two.
inline constexpr std::string_view kV04Accounts = "15|1|DU1234567|";
// Next-valid-id reply giving 1; kV05NextId gives 43.
inline constexpr std::string_view kV04NextId = "9|1|1|";
// An error-message frame with id -1 and code 2104. It follows the same layout as the other error
// samples: id, code, text and a trailing empty field.
inline constexpr std::string_view kV04Notice2104 =
    "4|2|-1|2104|Market data farm connection is OK:usfarm||";
// Position rows for one account. The second-to-last field is the quantity: 500, -5 and 0 across
// these three samples.
inline constexpr std::string_view kV08Long =
    "61|3|DU1234567|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|500|196.77|";
inline constexpr std::string_view kV08Short =
    "61|3|DU1234567|47527197|EVK|STK||0.0|||NASDAQ|USD|EVK|NMS|-5|3.2541642|";
inline constexpr std::string_view kV08Flat =
    "61|3|DU1234567|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|0|0.0|";
// An open-order row for order 5. Its fields set to 1.7976931348623157E308 and 2147483647 are the
// markers that dbl_unset and int_unset in the wire test read as unset.
inline constexpr std::string_view kV09OpenOrder =
    "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "600745656|0|0|0||600745656.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0"
    "||0|0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubm"
    "itted|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.79769313486"
    "23157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931"
    "348623157E308|1.7976931348623157E308||||||0|0|0|None|1.7976931348623157E308|1.7976931348"
    "623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.797693"
    "1348623157E308|0||||0|1|0|0|0|||0||100|0.02|||";
// Order status for order 5, the same id that kV12Market places.
inline constexpr std::string_view kV09Status = "3|5|PreSubmitted|0|100|0|600745656|0|0|100||0|";
// Open order and status for order 2 on a futures contract with a limit price of 5800.0.
inline constexpr std::string_view kV10OpenOrder =
    "5|2|637533641|ES|FUT|20250919|0|?|50|CME|USD|ESU5|ES|BUY|1|LMT|5800.0|0.0|DAY||DU1234567"
    "||0||100|2126726143|0|0|0||2126726143.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0"
    "|0|0||3|0|0||0|0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||"
    "0|0|Submitted|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.797"
    "6931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1"
    ".7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|1.7976931348623157E308|5801"
    ".0|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.79769313486231"
    "57E308|0||||0|1|0|0|0|||0||||||";
inline constexpr std::string_view kV10Status = "3|2|Submitted|0|1|0|2126726143|0|0|100||0|";
// Open order and status for order 7, a GTC stop-limit order. Its status carries "trigger" in the
// field that the other status samples leave empty.
inline constexpr std::string_view kV11OpenOrder =
    "5|7|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|STP LMT|210.5|210.0|GTC||DU1234567|"
    "|0||2001|600745660|0|0|0||600745660.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0"
    "|0||3|0|0||0|0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|"
    "0|PreSubmitted|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.79"
    "76931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|1.7976931348623157E308|210"
    ".0|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.79769313486231"
    "57E308|0||||0|1|0|0|0|||0||100|0.02|||";
inline constexpr std::string_view kV11Status =
    "3|7|PreSubmitted|0|100|0|600745660|0|0|2001|trigger|0|";
// The payload encode_place_order gives for order 5 and market_buy_100. The request tests count 115
// NULs in it.
inline constexpr std::string_view kV12Market =
    "3|5|0|AAPL|STK||0|||SMART||USD|||||BUY|100|MKT|||DAY||DU1234567||0||1|0|0|0|0|0|0|0||0||"
    "||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0"
    "|0|0||||0|||";
// Same layout as kV12Market, for order 6. It differs in action, quantity, order type, the limit
// price 250.5 and GTC.
inline constexpr std::string_view kV12Limit =
    "3|6|0|AAPL|STK||0|||SMART||USD|||||SELL|50|LMT|250.5||GTC||DU1234567||0||1|0|0|0|0|0|0|0"
    "||0||||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||"
    "||||0|0|0||||0|||";
// An execution row for request -1. The date and time are separated by two spaces, kept exactly as
// recorded.
inline constexpr std::string_view kV13Execution =
    "11|-1|5|265598|AAPL|STK||0.0|||IEX|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  19:38:"
    "31|DU1234567|IEX|BOT|100|201.94|600745656|100|0|100|201.94|||||2|";
inline constexpr std::string_view kV13OpenOrder =
    "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "600745656|0|0|0||600745656.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0"
    "||0|0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|Filled|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E"
    "308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623"
    "157E308|1.7976931348623157E308||||||0|0|0|None|1.7976931348623157E308|1.7976931348623157"
    "E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.797693134862"
    "3157E308|0||||0|1|0|0|0|||0||100|0.02|||";
inline constexpr std::string_view kV13Status = "3|5|Filled|100|0|201.94|600745656|0|201.94|100||0|";
// Commission report whose first field after the version repeats the execution id of kV13Execution,
// which ties it to that fill.
inline constexpr std::string_view kV13Commission =
    "59|1|0000e0d5.67fe667b.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||";
// Status and error for order 41. The status says Cancelled, and the error carries code 202 under
// the same id.
inline constexpr std::string_view kV14Status = "3|41|Cancelled|0|100|0|71270927|0|0|100||0|";
inline constexpr std::string_view kV14Error = "4|2|41|202|Order Canceled - reason:||";
// The REQ_CONTRACT_DATA payload for request 9003 and Contract::stock("TSLA"), which fills in SMART
// and USD.
inline constexpr std::string_view kV15Request = "9|8|9003|0|TSLA|STK||0|||SMART||USD|||0||||";
// A contract-details reply for request 9003. It carries the contract id 76792991 that also appears
// in kV08Long and kV16SymbolSamples.
inline constexpr std::string_view kV15ContractData =
    "10|9003|TSLA|STK||0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,ADJUST,ALERT,ALG"
    "O,ALLOC,AON,AVGCOST,BASKET,BENCHPX,CASHQTY,COND,CONDORDER,DARKONLY,DARKPOLL,DAY,DEACT,DE"
    "ACTDIS,DEACTEOD,DIS,DUR,GAT,GTC,GTD,GTT,HID,IBKRATS,ICE,IMB,IOC,LIT,LMT,LOC,MIDPX,MIT,MK"
    "T,MOC,MTL,NGCOMB,NODARK,NONALGO,OCA,OPG,OPGREROUT,PEGBENCH,PEGMID,POSTATS,POSTONLY,PREOP"
    "GRTH,PRICECHK,REL,REL2MID,RELPCTOFS,RPI,RTH,SCALE,SCALEODD,SCALERST,SIZECHK,SNAPMID,SNAP"
    "MKT,SNAPREL,STP,STPLMT,SWEEP,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,WHATIF|SMART,AMEX,NYSE,CBO"
    "E,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,CSFBALGO,JEFFALGO,BYX,IEX,EDGX,FOXRIV"
    "ER,PEARL,NYSENAT,LTSE,MEMX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto Manufacture"
    "rs|Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:0400-20221230:"
    "2000;20221231:CLOSED;20230101:CLOSED;20230102:CLOSED;20230103:0400-20230103:2000|2022122"
    "9:0930-20221229:1600;20221230:0930-20221230:1600;20221231:CLOSED;20230101:CLOSED;2023010"
    "2:CLOSED;20230103:0930-20230103:1600|||1|ISIN|US88160R1014|1|||26,26,26,26,26,26,26,26,2"
    "6,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26||COMMON|1|1|100|";
// Request and reply for symbol matching on request 9004. In the reply, the 3 after the request id
// is followed by three entries.
inline constexpr std::string_view kV16Request = "81|9004|TSLA|";
inline constexpr std::string_view kV16SymbolSamples =
    "79|9004|3|76792991|TSLA|STK|ISLAND|USD|5|CFD|OPT|IOPT|WAR|BAG|TESLA INC||78046366|TL0|ST"
    "K|IBIS|EUR|2|CFD|IOPT|TESLA INC||660309051|TSLT|STK|BATS|USD|2|OPT|BAG|||";
// REQ_PNL for request 9002, ending in an empty field from the empty third argument. kV17Pnl
// answers it with three numbers written at full double precision.
inline constexpr std::string_view kV17Request = "92|9002|DU1234567||";
inline constexpr std::string_view kV17Pnl = "94|9002|-152.37000000000012|1031.4999999999998|27.8|";
// Server hello with version 176 and the connection time text, read by decode_server_hello.
inline constexpr std::string_view kV02Hello = "176|20250415 19:38:30 British Summer Time|";
inline constexpr std::string_view kV05Accounts = "15|1|DU1234567,DU7654321|";
inline constexpr std::string_view kV05NextId = "9|1|43|";
// An account-summary row for request 9001, and the end marker with the same id.
inline constexpr std::string_view kV07Row = "63|1|9001|DU1234567|NetLiquidation|1002345.67|USD|";
inline constexpr std::string_view kV07End = "64|1|9001|";
inline constexpr std::string_view kV14Request = "4|1|41||";
// Error code 200 for request 9005, which the notice table classes as ending a request.
inline constexpr std::string_view kV18Error =
    "4|2|9005|200|No security definition has been found for the request||";

// ---- Market data (V19-V31) ----
inline constexpr std::string_view kV20ReqMktData =
    "1|11|9011|0|AAPL|STK||0|||SMART||USD|||0||0|0||";
// Same as kV20ReqMktData except for the request id and the generic tick list "233,236" in the
// field left empty there.
inline constexpr std::string_view kV20ReqMktDataGeneric =
    "1|11|9012|0|AAPL|STK||0|||SMART||USD|||0|233,236|0|0||";
// Contract id 265598 sits in the con id field, with symbol and currency empty.
inline constexpr std::string_view kV21ReqByConId = "1|11|9013|265598||STK||0|||SMART|||||0||0|0||";
inline constexpr std::string_view kV21ReqCrypto =
    "1|11|9020|0|BTC|CRYPTO||0|||PAXOS||USD|||0||0|0||";
// Depth requests for 5 rows. The field after 5 is the smart-depth flag: 1 here and 0 for the
// ISLAND request.
inline constexpr std::string_view kV27ReqSmartDepth =
    "10|5|9014|0|AAPL|STK||0|||SMART||USD|||5|1||";
inline constexpr std::string_view kV27ReqDirectDepth =
    "10|5|9015|0|AAPL|STK||0|||ISLAND||USD|||5|0||";
// Tick-by-tick requests carry the tick type name as text, followed by two zero fields.
inline constexpr std::string_view kV29ReqLast = "97|9016|0|AAPL|STK||0|||SMART||USD|||Last|0|0|";
inline constexpr std::string_view kV29ReqAllLast =
    "97|9017|0|AAPL|STK||0|||SMART||USD|||AllLast|0|0|";

// Replies for request 9012 that TicksDecodeFieldByField checks field by field: data type 1, the
// tick parameters, and price, size, string and generic ticks.
inline constexpr std::string_view kV23Type = "58|1|9012|1|";
inline constexpr std::string_view kV23Params = "81|9012|0.01|a6|3|";
inline constexpr std::string_view kV23Bid = "1|6|9012|1|187.25|300|1|";
inline constexpr std::string_view kV23BidSize = "2|6|9012|0|300|";
inline constexpr std::string_view kV23Volume = "2|6|9012|8|512345|";
inline constexpr std::string_view kV23LastTime = "46|6|9012|45|1713202711|";
inline constexpr std::string_view kV23RtVolume =
    "46|6|9012|48|187.26;100;1713202711123;512345;187.10336;true|";
inline constexpr std::string_view kV23Shortable = "45|6|9012|46|3.0|";
// Attribute masks 0, 2 and 4 in the last field give no flag, past_limit and pre_open respectively.
inline constexpr std::string_view kV23NoBid = "1|6|9012|1|-1|0|0|";
inline constexpr std::string_view kV24AskPastLimit = "1|6|9012|2|187.28|100|2|";
inline constexpr std::string_view kV24BidPreOpen = "1|6|9012|1|187.00|100|4|";
// Code 10167 is a notice in the notice table, so the request keeps running; kV25Type then reports
// type 3.
inline constexpr std::string_view kV25Notice =
    "4|2|9013|10167|Requested market data is not subscribed. Displaying delayed market data.||";
inline constexpr std::string_view kV25Type = "58|1|9013|3|";
// Delayed ticks with types 66, 74 and 88, which live_tick_type maps to 1, 8 and 45.
inline constexpr std::string_view kV25DelayedBid = "1|6|9013|66|187.20|3|0|";
inline constexpr std::string_view kV25DelayedVolume = "2|6|9013|74|4800|";
inline constexpr std::string_view kV25DelayedTime = "46|6|9013|88|1713201811|";
// Crypto ticks with fractional sizes 0.25 and 1.0271.
inline constexpr std::string_view kV26CryptoBid = "1|6|9020|1|64120.5|0.25|1|";
inline constexpr std::string_view kV26CryptoAskSize = "2|6|9020|3|1.0271|";
// Message 13 rows have a market maker and a trailing smart flag; message 12 rows have neither. In
// kV28DepthDelete the operation field is 2.
inline constexpr std::string_view kV28L2 = "13|1|9014|0|OVERNIGHT|0|1|235.84|300|1|";
inline constexpr std::string_view kV28Depth = "12|1|9015|0|0|1|187.25|300|";
inline constexpr std::string_view kV28DepthDelete = "12|1|9015|1|2|1|187.25|500|";
inline constexpr std::string_view kV28DirectL2 = "13|1|9015|0|NITE|0|0|187.27|200|0|";
// Tick-by-tick replies for types 1, 2 and 3. kV30Last has empty special conditions, and
// kV30AllLast has mask 2.
inline constexpr std::string_view kV30Last = "99|9016|1|1713202711|187.26|100|0|NASDAQ||";
inline constexpr std::string_view kV30AllLast = "99|9017|2|1713202712|187.255|25|2|FINRA|I|";
inline constexpr std::string_view kV30BidAsk = "99|9018|3|1713202713|187.25|187.27|300|200|0|";
// Codes 354 and 309 both end a market-data request according to the notice table. The decoder
// keeps the 309 text whole, parentheses included.
inline constexpr std::string_view kV31NotSubscribed =
    "4|2|9021|354|Requested market data is not subscribed. Check API status by selecting the "
    "Account menu then under Management choose Market Data Subscription Manager and/or "
    "availability of delayed data.Delayed market data is available.AAPL NASDAQ.NMS/TOP/ALL||";
inline constexpr std::string_view kV31DepthLimit =
    "4|2|9026|309|Max number (3) of market depth requests has been reached||";

}  // namespace lodestar::tws::samples
