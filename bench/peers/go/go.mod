module qvcgijson/bench/peers/go

go 1.19
