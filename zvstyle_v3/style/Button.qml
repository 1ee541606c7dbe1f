// The push button of every layout file is the kit's hover-aware button.
import zvstyle_v3

ZVButton {}
